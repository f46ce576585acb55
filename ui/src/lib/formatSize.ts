const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** Rounds to two decimals, an exact half going up (unlike toFixed's binary rounding). */
function twoDecimals(value: number): string {
  const hundredths = Math.floor(value * 100 + 0.5 + 1e-9);
  const whole = Math.floor(hundredths / 100);
  const fraction = hundredths % 100;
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
  return `${twoDecimals(value)} ${UNITS[unit]}`;
}
