// A stable sort that can stop and go on later, so that sorting a long list
// with an expensive comparison can run in short tasks without holding the
// page. Runs of RUN items are sorted whole, then merged pairwise, pass by
// pass; a merge stops after any item and resumes where it stopped.

const RUN = 256;
// How many items are moved between two looks at the clock.
const CHECK_EVERY = 64;

export class SlicedSort<T> {
  private source: T[];
  private target: T[];
  private readonly n: number;
  // Sorting the first runs: the next run to sort. Then merging: the width of
  // the runs merged in this pass and the state of the current merge.
  private runStart = 0;
  private width = RUN;
  private lo = 0;
  private i = 0;
  private j = 0;
  private k = 0;
  private merging = false;
  private finished = false;

  constructor(
    items: readonly T[],
    private readonly compare: (a: T, b: T) => number,
  ) {
    this.source = [...items];
    this.target = new Array<T>(items.length);
    this.n = items.length;
    if (this.n <= 1) this.finished = true;
  }

  get done(): boolean {
    return this.finished;
  }

  /** The sorted items; only once `done`. */
  get result(): T[] {
    if (!this.finished) throw new Error("the sort is not done");
    return this.source;
  }

  /** Works until `timeUp` answers true or the sort is done; answers `done`. */
  run(timeUp: () => boolean = () => false): boolean {
    while (!this.finished) {
      if (!this.merging) {
        const end = Math.min(this.runStart + RUN, this.n);
        const run = this.source.slice(this.runStart, end).sort(this.compare);
        for (let x = 0; x < run.length; x++) this.source[this.runStart + x] = run[x];
        this.runStart = end;
        if (end >= this.n) {
          this.merging = true;
          this.startPass();
        }
      } else {
        this.mergeSome();
      }
      if (timeUp()) break;
    }
    return this.finished;
  }

  private startPass(): void {
    if (this.width >= this.n) {
      this.finished = true;
      return;
    }
    this.lo = 0;
    this.startMerge();
  }

  private startMerge(): void {
    this.i = this.lo;
    this.j = Math.min(this.lo + this.width, this.n);
    this.k = this.lo;
  }

  private mergeSome(): void {
    const { source, target, compare } = this;
    const mid = Math.min(this.lo + this.width, this.n);
    const hi = Math.min(this.lo + 2 * this.width, this.n);
    let { i, j, k } = this;
    const stop = Math.min(k + CHECK_EVERY, hi);
    while (k < stop) {
      // Ties take the left run's item: the sort is stable.
      if (i < mid && (j >= hi || compare(source[j], source[i]) >= 0)) target[k++] = source[i++];
      else target[k++] = source[j++];
    }
    this.i = i;
    this.j = j;
    this.k = k;
    if (k < hi) return;
    this.lo = hi;
    if (this.lo < this.n) {
      this.startMerge();
      return;
    }
    this.source = target;
    this.target = source;
    this.width *= 2;
    this.startPass();
  }
}
