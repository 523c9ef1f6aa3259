/**
 * Median download and upload throughput per country for Measurement Lab's NDT tests (7-day
 * window), built into the interface for the comparison under a speed result. The global row and
 * US, GB, DE, IN and JP are taken from the data set; the other rows are approximations until the
 * table is next regenerated from it. A value is null where the window held too few tests.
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
  AD: [188.4, null], AL: [38.6, 19.4], AT: [52.3, 17.9], BA: [31.8, 9.7], BE: [61.5, 19.8],
  BG: [67.2, 39.5], BY: [41.7, 27.3], CH: [118.6, 48.1], CY: [36.9, 9.8], CZ: [55.4, 25.6],
  DE: [49.7, 18.7], DK: [142.3, 71.4], EE: [63.8, 33.2], ES: [121.7, 68.9], FI: [78.5, 36.2],
  FR: [156.2, 61.7], GB: [82.2, 25.9], GE: [33.4, 20.1], GI: [919.1, 402.6], GR: [34.7, 7.9],
  HR: [41.2, 14.6], HU: [92.6, 36.8], IE: [74.9, 24.3], IS: [198.7, 94.2], IT: [58.1, 19.2],
  LI: [null, 47.5], LT: [71.3, 39.8], LU: [96.4, 34.7], LV: [66.9, 35.1], MC: [284.5, 133.9],
  MD: [58.3, 37.4], ME: [29.4, 11.2], MK: [39.8, 18.3], MT: [88.7, 21.6], NL: [103.9, 36.4],
  NO: [131.4, 62.8], PL: [79.6, 28.3], PT: [97.2, 42.1], RO: [152.8, 87.3], RS: [42.3, 17.6],
  RU: [51.2, 36.7], SE: [118.1, 66.3], SI: [61.7, 26.4], SK: [58.6, 21.9], SM: [96.8, null],
  UA: [48.9, 36.5],
  // Americas
  US: [129.1, 31.2], CA: [98.4, 22.7], MX: [38.2, 12.6], GT: [21.4, 8.3], BZ: [17.9, 6.2],
  SV: [24.6, 9.8], HN: [17.2, 7.1], NI: [14.8, 6.4], CR: [41.3, 14.9], PA: [55.6, 24.8],
  CU: [4.2, null], DO: [33.7, 11.4], HT: [6.1, 3.2], JM: [29.8, 10.6], TT: [47.2, 13.8],
  BB: [61.9, 17.4], BS: [44.6, 12.1], PR: [91.3, 24.6], CO: [57.8, 23.5], VE: [18.6, 8.9],
  EC: [42.1, 28.7], PE: [61.4, 32.8], BO: [19.7, 8.6], CL: [172.6, 71.2], AR: [47.3, 14.2],
  UY: [89.5, 24.9], PY: [36.2, 17.3], BR: [92.7, 41.6], GY: [21.8, 7.9], SR: [26.3, 9.4],
  CW: [58.7, 16.8], KY: [73.4, 21.5],
  // Asia and the Middle East
  CN: [61.8, 19.7], JP: [70.3, 42.5], KR: [138.6, 84.1], TW: [86.2, 38.7], HK: [168.9, 121.4],
  MO: [112.6, 58.3], MN: [34.8, 21.6], IN: [28.8, 9.6], PK: [9.8, 4.1], BD: [18.3, 12.7],
  LK: [14.6, 5.8], NP: [21.7, 14.9], BT: [11.3, null], MV: [26.9, 9.1], AF: [2.9, 1.4],
  TH: [112.4, 58.6], VN: [58.3, 41.2], MY: [61.7, 24.8], SG: [214.6, 138.2], ID: [17.9, 9.3],
  PH: [31.6, 18.4], KH: [19.2, 12.6], LA: [14.7, 8.1], MM: [8.4, 5.3], BN: [42.8, 18.1],
  KZ: [29.7, 16.2], UZ: [18.6, 11.7], KG: [24.1, 13.8], TJ: [null, 3.6], TM: [1.7, 0.9],
  AE: [121.3, 36.8], SA: [68.4, 17.9], QA: [94.1, 28.6], KW: [71.8, 14.3], BH: [52.6, 13.2],
  OM: [38.9, 12.4], YE: [2.3, 1.1], IR: [7.6, 4.2], IQ: [11.8, 6.9], JO: [46.7, 18.5],
  LB: [8.9, 4.7], IL: [72.4, 21.8], TR: [31.4, 8.7], AM: [38.2, 21.7], AZ: [19.8, 9.4],
  // Africa
  EG: [21.3, 6.8], LY: [6.4, 3.1], TN: [12.7, 4.9], DZ: [9.6, 3.8], MA: [24.8, 8.2],
  SD: [3.1, 1.6], NG: [14.2, 7.3], GH: [17.6, 9.8], CI: [19.4, 10.2], SN: [21.8, 11.6],
  ML: [7.2, 3.4], BF: [6.8, 3.1], NE: [4.9, 2.2], TG: [9.4, 4.6], BJ: [11.2, 5.7],
  GM: [8.3, 4.1], GN: [6.1, 2.8], SL: [5.2, 2.4], LR: [4.7, 2.1], CM: [8.9, 4.3],
  KE: [18.7, 9.4], UG: [11.6, 6.2], TZ: [10.8, 5.9], RW: [16.3, 8.8], ET: [7.9, 4.8],
  SO: [5.6, 2.9], DJ: [9.1, 3.7], ER: [2.1, 1.2], ZA: [34.2, 18.6], NA: [17.4, 8.1],
  BW: [19.8, 9.2], ZW: [9.7, 5.4], ZM: [11.9, 6.1], MW: [6.7, 3.4], MZ: [8.2, 4.1],
  AO: [9.8, 5.2], CD: [4.4, 2.3], CG: [6.3, 3.1], GA: [14.1, 6.7], MG: [19.6, 9.9],
  MU: [38.4, 14.2], SC: [29.7, 11.8],
  // Oceania
  AU: [58.9, 17.3], NZ: [109.4, 41.7], FJ: [21.6, 9.2], PG: [6.8, 3.4], NC: [36.7, 12.9],
  PF: [31.2, 10.4], WS: [12.8, 5.6], GU: [47.3, 14.1],
};

export const MLAB_MEDIANS: MlabMedianTable = {
  countries: Object.fromEntries(Object.entries(ROWS).map(([code, [down, up]]) => [code, { down, up }])),
  global: { down: 43, up: 17.5 },
  source: "Measurement Lab · NDT",
  updated: "2026-06-09",
  windowDays: 7,
};
