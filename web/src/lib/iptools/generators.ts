/** Passwords, passphrases, MAC addresses, keys and UUIDs from the platform's secure random source. */
import { toHex } from "./codecs";

export type RandomFill = (bytes: Uint8Array) => void;

export const secureRandom: RandomFill = (bytes) => {
  crypto.getRandomValues(bytes);
};

/** A uniform index in [0, n): rejection sampling over 32-bit draws, no modulo bias. */
export function randomIndex(n: number, fill: RandomFill = secureRandom): number {
  if (!(n >= 1)) throw new Error("max must be >= 1");
  if (n === 1) return 0;
  const limit = 2 ** 32 - (2 ** 32 % n);
  const buf = new Uint8Array(4);
  for (;;) {
    fill(buf);
    const v = new DataView(buf.buffer).getUint32(0, false);
    if (v < limit) return v % n;
  }
}

export function randomBytes(n: number, fill: RandomFill = secureRandom): Uint8Array {
  const b = new Uint8Array(n);
  fill(b);
  return b;
}

// ---------------------------------------------------------------- password

export const CHARSETS = {
  upper: "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
  lower: "abcdefghijklmnopqrstuvwxyz",
  digits: "0123456789",
  symbols: "!@#$%^&*()-_=+[]{};:,.<>?",
} as const;

export const LOOK_ALIKES = "O0oIl1|`'\"{}[]()/\\.,;:";

export interface PasswordOptions {
  length: number;
  upper: boolean;
  lower: boolean;
  digits: boolean;
  symbols: boolean;
  excludeAmbiguous: boolean;
}

export const DEFAULT_PASSWORD_OPTIONS: PasswordOptions = {
  length: 20,
  upper: true,
  lower: true,
  digits: true,
  symbols: true,
  excludeAmbiguous: false,
};

export function passwordPool(o: PasswordOptions): string {
  let pool = "";
  if (o.upper) pool += CHARSETS.upper;
  if (o.lower) pool += CHARSETS.lower;
  if (o.digits) pool += CHARSETS.digits;
  if (o.symbols) pool += CHARSETS.symbols;
  if (o.excludeAmbiguous) pool = [...pool].filter((c) => !LOOK_ALIKES.includes(c)).join("");
  return pool;
}

export function generatePassword(o: PasswordOptions, fill: RandomFill = secureRandom): string {
  const pool = passwordPool(o);
  if (pool === "") return "";
  const length = Math.max(1, Math.trunc(o.length));
  let out = "";
  for (let i = 0; i < length; i++) out += pool[randomIndex(pool.length, fill)];
  return out;
}

export type Strength = "weak" | "fair" | "strong" | "excellent";

export function passwordEntropy(length: number, poolSize: number): number {
  if (poolSize <= 1 || length <= 0) return 0;
  return Math.round(length * Math.log2(poolSize));
}

export function strengthOf(bits: number): Strength {
  if (bits < 40) return "weak";
  if (bits < 60) return "fair";
  if (bits < 80) return "strong";
  return "excellent";
}

// ---------------------------------------------------------------- passphrase

export const WORD_LIST: readonly string[] = (
  "able acid acorn actor agile alarm album alert alley amber anchor angle ankle apple apron arbor arena armor " +
  "arrow asset atlas atom aunt autumn axis bacon badge baker balance banjo barge basil basin batch beach beacon " +
  "beam bean bear beard beaver bench berry birch bird bison blade blaze blend blink bloom board boat bonus boost " +
  "booth borax bottle boulder brave bread brick bridge brief brisk broom brook brush buddy buffalo bugle bunch " +
  "bundle cabin cable cactus camel canal candle canoe canyon carbon cargo carol castle cedar chain chalk charm " +
  "cheese cherry chess chief chime cider cigar circle civic clamp clay clever cliff climb cloak clock cloud " +
  "clover coast cobra cocoa comet compass copper coral couch coyote crane crate cream creek crisp crown crystal " +
  "cube curl daisy dance dawn delta denim depot diamond diary diner dingo dock dolphin domino donut dove draft " +
  "dragon drift drum dune eagle early earth easel ember emerald ember engine envoy fable fairy falcon fancy " +
  "feather fennel ferry fiber field finch flame flask fleet flint float flute forest forge fossil fox frost " +
  "garden garlic gecko ginger glacier glass globe glove gold goose grain granite grape grass gravel green grove " +
  "guava gull hammer harbor hawk hazel heron hickory honey horizon hornet ice igloo indigo iris island ivory " +
  "ivy jade jaguar jazz jelly jewel jungle kayak kettle kitten koala ladder lagoon lake lamp lantern lark laurel " +
  "leaf ledge lemon lentil lily linen lion lizard llama lotus lunar lynx maize mango maple marble marsh meadow " +
  "melody melon mercury meteor mint mirror moose mosaic moss mountain mouse muffin mulberry nectar needle noble " +
  "north nugget oasis ocean olive onyx opal orbit orchid otter owl oxen oyster paddle palm panda pansy papaya " +
  "parrot pasta peach pearl pebble pelican penguin pepper petal pewter pickle pigeon pillar pine pixel plank " +
  "plum polar pollen pony poppy prairie prism puffin pumpkin quail quartz quiver rabbit radish rain rapid raven " +
  "reef reindeer ridge river robin rocket rose ruby saddle saffron sage salmon sand sapphire satin scarf scout " +
  "seal shadow shark shell shore shrimp silk silver skiff sky slate sloth smoke snail snow solar sonnet sparrow " +
  "spice spruce squid stable starling steel stem stone stork storm stream summit sunset swan tango teal temple " +
  "thistle thorn thunder tiger timber topaz torch tower trail trout tulip tundra turtle twig umber unicorn " +
  "valley vanilla velvet vine violet vortex walnut walrus wand wasp water weasel whale wheat willow wind window " +
  "wolf wombat wonder wren yacht yarn yeti zebra zenith zephyr zinc"
).split(" ");

export interface PassphraseOptions {
  words: number;
  separator: string;
  capitalize: boolean;
}

export const DEFAULT_PASSPHRASE_OPTIONS: PassphraseOptions = { words: 4, separator: "-", capitalize: true };

export function generatePassphrase(o: PassphraseOptions, fill: RandomFill = secureRandom): string {
  const words: string[] = [];
  for (let i = 0; i < o.words; i++) {
    const w = WORD_LIST[randomIndex(WORD_LIST.length, fill)];
    words.push(o.capitalize ? w[0].toUpperCase() + w.slice(1) : w);
  }
  return words.join(o.separator);
}

export function passphraseEntropy(words: number): number {
  return Math.round(words * Math.log2(WORD_LIST.length));
}

// ---------------------------------------------------------------- MAC, key, UUID

/** The prefix's hexadecimal digits when there are exactly six of them, else null. */
export function fixedOui(prefix: string): string | null {
  const hex = prefix.replace(/[^0-9a-fA-F]/g, "");
  return hex.length === 6 ? hex : null;
}

export function generateMac(prefix: string, fill: RandomFill = secureRandom): string {
  const bytes = randomBytes(6, fill);
  const oui = fixedOui(prefix);
  if (oui) {
    for (let i = 0; i < 3; i++) bytes[i] = parseInt(oui.slice(i * 2, i * 2 + 2), 16);
  } else {
    bytes[0] = (bytes[0] | 0x02) & 0xfe; // locally administered, unicast
  }
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(":");
}

export const HEX_KEY_SIZES = [16, 24, 32, 48, 64] as const;

export function generateHexKey(size: number, fill: RandomFill = secureRandom): string {
  return toHex(randomBytes(size, fill));
}

export function generateUuid(fill: RandomFill = secureRandom): string {
  const b = randomBytes(16, fill);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = toHex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
