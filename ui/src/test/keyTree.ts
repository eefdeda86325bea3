// The keys a back-end record reads (a backend-*.json fixture kept by a ctest), each with those of the record
// it holds, or true for any value.
export interface KeyTree {
  [key: string]: KeyTree | boolean;
}

// The paths of the keys in `value` that the back end would not read.
export function unread(value: unknown, keys: KeyTree, path = ""): string[] {
  if (Array.isArray(value)) return value.flatMap((item, i) => unread(item, keys, `${path}${i}.`));
  if (typeof value !== "object" || value === null) return [];
  return Object.entries(value).flatMap(([key, item]) => {
    const known = keys[key];
    if (known === undefined) return [`${path}${key}`];
    return typeof known === "object" ? unread(item, known, `${path}${key}.`) : [];
  });
}
