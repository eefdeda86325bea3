// Texts compared as the locale's collator orders them, with one collator for every comparison.
const collator = new Intl.Collator();
const digitsByValue = !collator.resolvedOptions().numeric;

const isDigit = (c: number) => c >= 48 && c <= 57;

// The collator's order of `a` and `b`. Texts that agree in printable ASCII up to a place where both hold
// a different digit (time stamps of one form, above all) are ordered by that digit, as the collator
// would order them, without asking it: a sort of many such texts spends most of its time there.
export function collate(a: string, b: string): number {
  if (digitsByValue) {
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) {
      const x = a.charCodeAt(i);
      const y = b.charCodeAt(i);
      if (x === y) {
        if (x < 0x20 || x > 0x7e) break;
        continue;
      }
      if (isDigit(x) && isDigit(y)) return x < y ? -1 : 1;
      break;
    }
  }
  return collator.compare(a, b);
}
