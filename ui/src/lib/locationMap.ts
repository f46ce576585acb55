import type { CacheLocation } from "./types";

const CHUNK_BITS = 6;
const CHUNK = 1 << CHUNK_BITS;
const MASK = CHUNK - 1;

/** Key order and key-to-slot index, shared by a lineage of maps. */
interface Keys {
  order: string[];
  slots: Map<string, number>;
}

/**
 * An immutable map from location path to location that keeps the order of
 * first insertion. A change gives a new map and leaves the old one as it was,
 * like copying a `Map`, but without copying every entry: values live in
 * chunks that are copied only when written, and the key order is shared by
 * appending to it. So a scan with tens of thousands of locations can be
 * updated once per frame cheaply.
 */
export class LocationMap implements Iterable<[string, CacheLocation]> {
  private constructor(
    private readonly keys_: Keys,
    private readonly chunks: readonly (readonly CacheLocation[])[],
    readonly size: number,
  ) {}

  static empty(): LocationMap {
    return new LocationMap({ order: [], slots: new Map() }, [], 0);
  }

  static from(entries: Iterable<[string, CacheLocation]>): LocationMap {
    return LocationMap.empty().setMany(entries);
  }

  private slot(path: string): number | undefined {
    const slot = this.keys_.slots.get(path);
    return slot !== undefined && slot < this.size ? slot : undefined;
  }

  has(path: string): boolean {
    return this.slot(path) !== undefined;
  }

  get(path: string): CacheLocation | undefined {
    const slot = this.slot(path);
    return slot === undefined ? undefined : this.chunks[slot >> CHUNK_BITS][slot & MASK];
  }

  *entries(): IterableIterator<[string, CacheLocation]> {
    for (let slot = 0; slot < this.size; slot++) {
      yield [this.keys_.order[slot], this.chunks[slot >> CHUNK_BITS][slot & MASK]];
    }
  }

  *keys(): IterableIterator<string> {
    for (const [key] of this.entries()) yield key;
  }

  *values(): IterableIterator<CacheLocation> {
    for (const [, value] of this.entries()) yield value;
  }

  [Symbol.iterator](): IterableIterator<[string, CacheLocation]> {
    return this.entries();
  }

  set(path: string, location: CacheLocation): LocationMap {
    return this.setMany([[path, location]]);
  }

  /** Sets several entries in order, giving one new map. */
  setMany(entries: Iterable<[string, CacheLocation]>): LocationMap {
    const editor = this.edit();
    for (const [path, location] of entries) editor.set(path, location);
    return editor.done();
  }

  /** A one-off editor: changes go into a new map, which `done` gives back. */
  edit(): LocationMapEditor {
    return new LocationMapEditor(this, this.keys_, this.chunks, this.size);
  }

  /** @internal */
  static build(keys: Keys, chunks: (readonly CacheLocation[])[], size: number): LocationMap {
    return new LocationMap(keys, chunks, size);
  }
}

export class LocationMapEditor {
  private keys: Keys;
  private chunks: (readonly CacheLocation[])[] | null = null;
  private readonly owned = new Set<number>();
  private size: number;

  constructor(
    private readonly base: LocationMap,
    keys: Keys,
    private readonly baseChunks: readonly (readonly CacheLocation[])[],
    size: number,
  ) {
    this.keys = keys;
    this.size = size;
  }

  get(path: string): CacheLocation | undefined {
    const slot = this.keys.slots.get(path);
    if (slot === undefined || slot >= this.size) return undefined;
    const chunks = this.chunks ?? this.baseChunks;
    return chunks[slot >> CHUNK_BITS][slot & MASK];
  }

  set(path: string, location: CacheLocation): void {
    if (this.chunks === null) this.chunks = [...this.baseChunks];
    let slot = this.keys.slots.get(path);
    if (slot === undefined || slot >= this.size) {
      // Appending: the shared key order may only grow from its end. When
      // another map of this lineage has grown it already, take a private copy.
      if (this.keys.order.length !== this.size) {
        const order = this.keys.order.slice(0, this.size);
        this.keys = { order, slots: new Map(order.map((key, index) => [key, index])) };
      }
      slot = this.size;
      this.keys.order.push(path);
      this.keys.slots.set(path, slot);
      this.size += 1;
    }
    const chunkIndex = slot >> CHUNK_BITS;
    if (!this.owned.has(chunkIndex)) {
      this.chunks[chunkIndex] = chunkIndex < this.chunks.length ? [...this.chunks[chunkIndex]] : [];
      this.owned.add(chunkIndex);
    }
    (this.chunks[chunkIndex] as CacheLocation[])[slot & MASK] = location;
  }

  done(): LocationMap {
    if (this.chunks === null) return this.base;
    return LocationMap.build(this.keys, this.chunks, this.size);
  }
}
