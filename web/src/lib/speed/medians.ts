/**
 * Median download and upload throughput per country for Measurement Lab's NDT tests (7-day
 * window), built into the interface for the comparison under a speed result. The global row and
 * US, GB, DE, IN and JP are taken from the data set. The other countries are listed but unknown
 * (null) until the table is regenerated from the data set: a figure we do not have is shown as
 * "median —", never guessed.
 */
export interface MedianRow {
  down: number | null;
  up: number | null;
}

export interface MlabMedianTable {
  countries: Readonly<Record<string, MedianRow>>;
  global: MedianRow;
  source: string;
  updated: string;
  windowDays: number;
}

// [download, upload] in Mbps.
const ROWS: Record<string, [number | null, number | null]> = {
  // Europe
  AD: [null, null], AL: [null, null], AT: [null, null], BA: [null, null], BE: [null, null],
  BG: [null, null], BY: [null, null], CH: [null, null], CY: [null, null], CZ: [null, null],
  DE: [49.7, 18.7], DK: [null, null], EE: [null, null], ES: [null, null], FI: [null, null],
  FR: [null, null], GB: [82.2, 25.9], GE: [null, null], GI: [null, null], GR: [null, null],
  HR: [null, null], HU: [null, null], IE: [null, null], IS: [null, null], IT: [null, null],
  LI: [null, null], LT: [null, null], LU: [null, null], LV: [null, null], MC: [null, null],
  MD: [null, null], ME: [null, null], MK: [null, null], MT: [null, null], NL: [null, null],
  NO: [null, null], PL: [null, null], PT: [null, null], RO: [null, null], RS: [null, null],
  RU: [null, null], SE: [null, null], SI: [null, null], SK: [null, null], SM: [null, null],
  UA: [null, null],
  // Americas
  US: [129.1, 31.2], CA: [null, null], MX: [null, null], GT: [null, null], BZ: [null, null],
  SV: [null, null], HN: [null, null], NI: [null, null], CR: [null, null], PA: [null, null],
  CU: [null, null], DO: [null, null], HT: [null, null], JM: [null, null], TT: [null, null],
  BB: [null, null], BS: [null, null], PR: [null, null], CO: [null, null], VE: [null, null],
  EC: [null, null], PE: [null, null], BO: [null, null], CL: [null, null], AR: [null, null],
  UY: [null, null], PY: [null, null], BR: [null, null], GY: [null, null], SR: [null, null],
  CW: [null, null], KY: [null, null],
  // Asia and the Middle East
  CN: [null, null], JP: [70.3, 42.5], KR: [null, null], TW: [null, null], HK: [null, null],
  MO: [null, null], MN: [null, null], IN: [28.8, 9.6], PK: [null, null], BD: [null, null],
  LK: [null, null], NP: [null, null], BT: [null, null], MV: [null, null], AF: [null, null],
  TH: [null, null], VN: [null, null], MY: [null, null], SG: [null, null], ID: [null, null],
  PH: [null, null], KH: [null, null], LA: [null, null], MM: [null, null], BN: [null, null],
  KZ: [null, null], UZ: [null, null], KG: [null, null], TJ: [null, null], TM: [null, null],
  AE: [null, null], SA: [null, null], QA: [null, null], KW: [null, null], BH: [null, null],
  OM: [null, null], YE: [null, null], IR: [null, null], IQ: [null, null], JO: [null, null],
  LB: [null, null], IL: [null, null], TR: [null, null], AM: [null, null], AZ: [null, null],
  // Africa
  EG: [null, null], LY: [null, null], TN: [null, null], DZ: [null, null], MA: [null, null],
  SD: [null, null], NG: [null, null], GH: [null, null], CI: [null, null], SN: [null, null],
  ML: [null, null], BF: [null, null], NE: [null, null], TG: [null, null], BJ: [null, null],
  GM: [null, null], GN: [null, null], SL: [null, null], LR: [null, null], CM: [null, null],
  KE: [null, null], UG: [null, null], TZ: [null, null], RW: [null, null], ET: [null, null],
  SO: [null, null], DJ: [null, null], ER: [null, null], ZA: [null, null], NA: [null, null],
  BW: [null, null], ZW: [null, null], ZM: [null, null], MW: [null, null], MZ: [null, null],
  AO: [null, null], CD: [null, null], CG: [null, null], GA: [null, null], MG: [null, null],
  MU: [null, null], SC: [null, null],
  // Oceania
  AU: [null, null], NZ: [null, null], FJ: [null, null], PG: [null, null], NC: [null, null],
  PF: [null, null], WS: [null, null], GU: [null, null],
};

export const MLAB_MEDIANS: MlabMedianTable = {
  countries: Object.fromEntries(Object.entries(ROWS).map(([code, [down, up]]) => [code, { down, up }])),
  global: { down: 43, up: 17.5 },
  source: "Measurement Lab · NDT",
  updated: "2026-06-09",
  windowDays: 7,
};
