// Median and spread of a sample, as the benchmarks report them.

export function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const position = (sorted.length - 1) * q;
  const low = Math.floor(position);
  const high = Math.ceil(position);
  return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
}

// The median with the minimum and maximum; the quartiles too, which matter
// once a sample has more than a handful of values.
export function summary(values) {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return {
    count: sorted.length,
    median: quantile(sorted, 0.5),
    min: sorted[0],
    max: sorted[sorted.length - 1],
    p25: quantile(sorted, 0.25),
    p75: quantile(sorted, 0.75),
  };
}

export function format(value, digits = 3) {
  if (!Number.isFinite(value)) return 'n/a';
  return Number(value.toPrecision(digits)).toString();
}

// "median (min–max)".
export function medianAndRange(s, digits = 3) {
  return `${format(s.median, digits)} (${format(s.min, digits)}–${format(s.max, digits)})`;
}
