const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** Rounds to two decimals, an exact half going up (unlike toFixed's binary rounding). */
function twoDecimals(value: number): string {
  const hundredths = Math.floor(value * 100 + 0.5 + 1e-9);
  const whole = Math.floor(hundredths / 100);
  const fraction = hundredths % 100;
  return `${whole}.${fraction.toString().padStart(2, "0")}`;
}

/**
 * Hundredths of `bytes / divisor`, an exact half going up, computed in whole
 * numbers: in TB the margin of `twoDecimals` is wider than the distance of a
 * byte count from the half, so a value just below it would round up.
 */
function exactHundredths(bytes: number, divisor: number): string {
  const hundredths = (200n * BigInt(bytes) + BigInt(divisor)) / (2n * BigInt(divisor));
  const whole = hundredths / 100n;
  const fraction = hundredths % 100n;
  return `${whole}.${fraction.toString().padStart(2, "0")}`;
}

/** Text of a byte count: "0.00 B", "1.50 KB", ..., never beyond TB. */
export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text =
    Number.isSafeInteger(bytes) && bytes >= 0 ? exactHundredths(bytes, 1024 ** unit) : twoDecimals(value);
  return `${text} ${UNITS[unit]}`;
}
