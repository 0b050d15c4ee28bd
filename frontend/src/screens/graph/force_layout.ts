// The drawing's force simulation over flat typed arrays: the same forces, in the same order and with
// the same arithmetic as the usual d3-force simulation (link, Barnes–Hut many-body charge, collision,
// centering), so it gives the same positions, without an object per node, per tree cell or per
// visited cell. A 1,000-node drawing's 260 ticks take a fraction of the time and make no garbage.

/** What `run_force_layout` takes: the seeded positions (changed in place) and the links by index. */
export interface ForceLayoutInput {
  x: Float64Array;
  y: Float64Array;
  /** Link ends as node indices, in the order the links are applied. */
  source: Int32Array;
  target: Int32Array;
}

export interface ForceSettings {
  ticks: number;
  /** Alpha is multiplied by (1 - alphaDecay) each tick, from 1. */
  alphaDecay: number;
  /** Each velocity is multiplied by this after a tick's forces. */
  velocityKeep: number;
  linkDistance: number;
  linkStrength: number;
  charge: number;
  /** The Barnes–Hut criterion θ. */
  theta: number;
  collideRadius: number;
  collideStrength: number;
}

/** The random source is the constant 0.5, so every "jiggle" of coincident points is 0. */
const JIGGLE = (0.5 - 0.5) * 1e-6;
const DISTANCE_MIN2 = 1;

/**
 * A point quadtree rebuilt for every use, kept in flat arrays that grow when needed. A child slot
 * holds 0 (empty), k + 1 (inner cell k) or -(p + 1) (a leaf whose first point is p; coincident
 * points hang off it through `next`, the newest first). Inner cells are made only below existing
 * ones, so a cell's children always come after it: walking the cells backwards visits children
 * before their parents.
 */
class Quadtree {
  child = new Int32Array(0);
  /** Per inner cell: centre and total of its charge (many-body); `value` holds its highest leaf for the collision. */
  cx = new Float64Array(0);
  cy = new Float64Array(0);
  value = new Float64Array(0);
  next = new Int32Array(0);
  cells = 0;
  root = 0;
  x0 = NaN;
  y0 = NaN;
  x1 = NaN;
  y1 = NaN;
  /** The coordinates the tree was built on. */
  px: Float64Array = new Float64Array(0);
  py: Float64Array = new Float64Array(0);

  private grow(cells: number) {
    if (cells <= this.cx.length) return;
    const size = Math.max(cells, this.cx.length * 2, 64);
    const child = new Int32Array(size * 4);
    child.set(this.child);
    this.child = child;
    this.cx = new Float64Array(size);
    this.cy = new Float64Array(size);
    this.value = new Float64Array(size);
  }

  private cell(): number {
    const k = this.cells++;
    this.grow(this.cells);
    this.child.fill(0, k * 4, k * 4 + 4);
    return k;
  }

  build(px: Float64Array, py: Float64Array, n: number) {
    this.px = px;
    this.py = py;
    if (this.next.length < n) this.next = new Int32Array(n);
    this.next.fill(-1, 0, n);
    this.cells = 0;
    this.root = 0;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = px[i]!;
      const y = py[i]!;
      if (Number.isNaN(x) || Number.isNaN(y)) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
    this.x0 = this.y0 = this.x1 = this.y1 = NaN;
    if (x0 > x1 || y0 > y1) return;
    // Integer extents that double to cover every point, as the usual quadtree's cover does.
    let ex0 = Math.floor(x0);
    let ey0 = Math.floor(y0);
    let ex1 = ex0 + 1;
    let ey1 = ey0 + 1;
    let z = ex1 - ex0 || 1;
    while (ex0 > x1 || x1 >= ex1 || ey0 > y1 || y1 >= ey1) {
      const i = (Number(y1 < ey0) << 1) | Number(x1 < ex0);
      z *= 2;
      if (i === 0) ((ex1 = ex0 + z), (ey1 = ey0 + z));
      else if (i === 1) ((ex0 = ex1 - z), (ey1 = ey0 + z));
      else if (i === 2) ((ex1 = ex0 + z), (ey0 = ey1 - z));
      else ((ex0 = ex1 - z), (ey0 = ey1 - z));
    }
    this.x0 = ex0;
    this.y0 = ey0;
    this.x1 = ex1;
    this.y1 = ey1;
    for (let i = 0; i < n; i++) this.add(i);
  }

  private add(p: number) {
    const x = this.px[p]!;
    const y = this.py[p]!;
    if (Number.isNaN(x) || Number.isNaN(y)) return;
    const leaf = -(p + 1);
    if (this.root === 0) {
      this.root = leaf;
      return;
    }
    let node = this.root;
    let parent = -1;
    let slot = 0;
    let x0 = this.x0;
    let y0 = this.y0;
    let x1 = this.x1;
    let y1 = this.y1;
    while (node > 0) {
      const xm = (x0 + x1) / 2;
      const ym = (y0 + y1) / 2;
      const right = x >= xm;
      const bottom = y >= ym;
      if (right) x0 = xm;
      else x1 = xm;
      if (bottom) y0 = ym;
      else y1 = ym;
      parent = node - 1;
      slot = (Number(bottom) << 1) | Number(right);
      node = this.child[parent * 4 + slot]!;
      if (node === 0) {
        this.child[parent * 4 + slot] = leaf;
        return;
      }
    }
    const q = -node - 1;
    const xp = this.px[q]!;
    const yp = this.py[q]!;
    if (x === xp && y === yp) {
      this.next[p] = q;
      if (parent >= 0) this.child[parent * 4 + slot] = leaf;
      else this.root = leaf;
      return;
    }
    let i: number;
    let j: number;
    do {
      const made = this.cell();
      if (parent >= 0) this.child[parent * 4 + slot] = made + 1;
      else this.root = made + 1;
      parent = made;
      const xm = (x0 + x1) / 2;
      const ym = (y0 + y1) / 2;
      const right = x >= xm;
      const bottom = y >= ym;
      if (right) x0 = xm;
      else x1 = xm;
      if (bottom) y0 = ym;
      else y1 = ym;
      i = (Number(bottom) << 1) | Number(right);
      j = (Number(yp >= ym) << 1) | Number(xp >= xm);
      slot = i;
    } while (i === j);
    this.child[parent * 4 + j] = node;
    this.child[parent * 4 + i] = leaf;
  }
}

/**
 * A stack of cells still to visit and their extents. A walk pushes each cell and leaf at most once,
 * so room for all of them is reserved before a walk and the walk itself checks nothing.
 */
class VisitStack {
  ids = new Int32Array(0);
  /** Each entry's level below the root (many-body walk). */
  level = new Int32Array(0);
  /** Each entry's extent (collision walk). */
  box = new Float64Array(0);

  reserve(entries: number) {
    if (this.ids.length >= entries) return;
    const size = Math.max(entries, this.ids.length * 2);
    this.ids = new Int32Array(size);
    this.level = new Int32Array(size);
    this.box = new Float64Array(size * 4);
  }
}

/**
 * One simulation's state. Each force is its own method, called once per tick: short functions that
 * run hundreds of times are compiled to fast code early in a drawing's first run, where one long
 * function is compiled only part-way through and falls back whenever it meets a case it had not seen.
 */
class Simulation {
  readonly n: number;
  readonly m: number;
  readonly VX: Float64Array;
  readonly VY: Float64Array;
  /** The positions the next tick's velocities lead to (collision). */
  readonly BX: Float64Array;
  readonly BY: Float64Array;
  /** Per point, the charge of its leaf: its own and that of every point coincident with it. */
  readonly leaf_charge: Float64Array;
  /** Per link, its share of the pull applied to its target (the source takes the rest). */
  readonly bias: Float64Array;
  readonly tree = new Quadtree();
  readonly stack = new VisitStack();
  /** Per tree level, the squared cell width over θ² (many-body). */
  readonly far = new Float64Array(1100);

  constructor(
    readonly X: Float64Array,
    readonly Y: Float64Array,
    readonly source: Int32Array,
    readonly target: Int32Array,
    readonly settings: ForceSettings,
  ) {
    const n = X.length;
    const m = source.length;
    this.n = n;
    this.m = m;
    this.VX = new Float64Array(n);
    this.VY = new Float64Array(n);
    this.BX = new Float64Array(n);
    this.BY = new Float64Array(n);
    this.leaf_charge = new Float64Array(n);
    // A link leans towards moving the end with fewer links.
    const count = new Float64Array(n);
    for (let l = 0; l < m; l++) {
      count[source[l]!]! += 1;
      count[target[l]!]! += 1;
    }
    this.bias = new Float64Array(m);
    for (let l = 0; l < m; l++) {
      const s = count[source[l]!]!;
      this.bias[l] = s / (s + count[target[l]!]!);
    }
  }

  /** Links: each pulls its two ends towards the link distance. */
  links(alpha: number) {
    const { X, Y, VX, VY, source, target, bias, m } = this;
    const distance = this.settings.linkDistance;
    const strength = this.settings.linkStrength;
    for (let l = 0; l < m; l++) {
      const s = source[l]!;
      const t = target[l]!;
      let x = X[t]! + VX[t]! - X[s]! - VX[s]!;
      if (x === 0 || Number.isNaN(x)) x = JIGGLE;
      let y = Y[t]! + VY[t]! - Y[s]! - VY[s]!;
      if (y === 0 || Number.isNaN(y)) y = JIGGLE;
      let d = Math.sqrt(x * x + y * y);
      d = ((d - distance) / d) * alpha * strength;
      x *= d;
      y *= d;
      let b = bias[l]!;
      VX[t]! -= x * b;
      VY[t]! -= y * b;
      b = 1 - b;
      VX[s]! += x * b;
      VY[s]! += y * b;
    }
  }

  /** Many-body charge, Barnes–Hut over a quadtree of the positions. */
  charges(alpha: number) {
    const { tree, X, Y, n } = this;
    tree.build(X, Y, n);
    this.sum_charges();
    if (tree.root === 0) return;
    this.stack.reserve(tree.cells + n + 1);
    // A cell's width halves with each level below the root, so the criterion's left side (the
    // squared width over θ²) is one number per level.
    const { far } = this;
    const theta2 = this.settings.theta * this.settings.theta;
    let width = tree.x1 - tree.x0;
    for (let d = 0; d < far.length; d++, width /= 2) far[d] = (width * width) / theta2;
    for (let i = 0; i < n; i++) this.charge_on(i, alpha);
  }

  /** Each cell's total charge and the charge-weighted centre of its points, children first. */
  private sum_charges() {
    const { tree, X, Y, n, leaf_charge } = this;
    const charge = this.settings.charge;
    const { next, child, cx, cy, value } = tree;
    for (let p = 0; p < n; p++) {
      let total = 0;
      for (let q = p; q >= 0; q = next[q]!) total += charge;
      leaf_charge[p] = total;
    }
    for (let k = tree.cells - 1; k >= 0; k--) {
      let strength = 0;
      let weight = 0;
      let sx = 0;
      let sy = 0;
      for (let q = 0; q < 4; q++) {
        const c = child[k * 4 + q]!;
        if (c === 0) continue;
        let v: number;
        let qx: number;
        let qy: number;
        if (c > 0) {
          v = value[c - 1]!;
          qx = cx[c - 1]!;
          qy = cy[c - 1]!;
        } else {
          const p = -c - 1;
          v = leaf_charge[p]!;
          qx = X[p]!;
          qy = Y[p]!;
        }
        const w = Math.abs(v);
        if (!w) continue;
        strength += v;
        weight += w;
        sx += w * qx;
        sy += w * qy;
      }
      cx[k] = sx / weight;
      cy[k] = sy / weight;
      value[k] = strength;
    }
  }

  /** The charge of every other point on point `i`, near cells point by point and far ones as one. */
  private charge_on(i: number, alpha: number) {
    const { X, Y, VX, VY, leaf_charge, far, tree } = this;
    const { ids, level } = this.stack;
    const { child, value: cell_value, cx, cy, next } = tree;
    const charge = this.settings.charge;
    const nx = X[i]!;
    const ny = Y[i]!;
    let vx = VX[i]!;
    let vy = VY[i]!;
    ids[0] = tree.root;
    level[0] = 0;
    let top = 1;
    while (top > 0) {
      top--;
      let id = ids[top]!;
      let depth = level[top]!;
      // Visits `id`, then goes straight down into its first child while the others wait on the
      // stack, which gives the same order as visiting the children 0, 1, 2, 3 one by one.
      for (;;) {
        let value: number;
        let x: number;
        let y: number;
        if (id > 0) {
          value = cell_value[id - 1]!;
          x = cx[id - 1]! - nx;
          y = cy[id - 1]! - ny;
        } else {
          value = leaf_charge[-id - 1]!;
          x = X[-id - 1]! - nx;
          y = Y[-id - 1]! - ny;
        }
        if (!value) break;
        let l = x * x + y * y;
        if (far[depth]! < l) {
          // Far enough: the cell acts as one charge at its centre.
          if (x === 0) ((x = JIGGLE), (l += x * x));
          if (y === 0) ((y = JIGGLE), (l += y * y));
          if (l < DISTANCE_MIN2) l = Math.sqrt(DISTANCE_MIN2 * l);
          vx += (x * value * alpha) / l;
          vy += (y * value * alpha) / l;
          break;
        }
        if (id > 0) {
          const c = (id - 1) * 4;
          depth++;
          let k = child[c + 3]!;
          if (k !== 0) ((ids[top] = k), (level[top] = depth), top++);
          k = child[c + 2]!;
          if (k !== 0) ((ids[top] = k), (level[top] = depth), top++);
          k = child[c + 1]!;
          if (k !== 0) ((ids[top] = k), (level[top] = depth), top++);
          k = child[c]!;
          if (k === 0) break;
          id = k;
          continue;
        }
        if (l >= Infinity) break;
        let p = -id - 1;
        if (p !== i || next[p]! >= 0) {
          if (x === 0) ((x = JIGGLE), (l += x * x));
          if (y === 0) ((y = JIGGLE), (l += y * y));
          if (l < DISTANCE_MIN2) l = Math.sqrt(DISTANCE_MIN2 * l);
        }
        for (; p >= 0; p = next[p]!) {
          if (p === i) continue;
          const w = (charge * alpha) / l;
          vx += x * w;
          vy += y * w;
        }
        break;
      }
    }
    VX[i] = vx;
    VY[i] = vy;
  }

  /** Collision: discs of one radius pushed apart where they overlap (one pass per tick). */
  collisions() {
    const { X, Y, VX, VY, BX, BY, tree, n } = this;
    for (let i = 0; i < n; i++) {
      BX[i] = X[i]! + VX[i]!;
      BY[i] = Y[i]! + VY[i]!;
    }
    tree.build(BX, BY, n);
    // A cell whose leaves all come at or before the node being moved has nothing for it: pairs are
    // handled by their lower index. Skipping such cells leaves every pair and its order as it was.
    const { child, value } = tree;
    for (let k = tree.cells - 1; k >= 0; k--) {
      let last = -1;
      for (let q = 0; q < 4; q++) {
        const c = child[k * 4 + q]!;
        if (c === 0) continue;
        const highest = c > 0 ? value[c - 1]! : -c - 1;
        if (highest > last) last = highest;
      }
      value[k] = last;
    }
    if (tree.root === 0) return;
    this.stack.reserve(tree.cells + n + 1);
    for (let i = 0; i < n; i++) this.collide(i);
  }

  /** Pushes apart point `i` and every later point whose disc overlaps its own. */
  private collide(i: number) {
    const { X, Y, VX, VY, tree } = this;
    const { ids, box } = this.stack;
    const { child, value: highest } = tree;
    const radius = this.settings.collideRadius;
    const radius2 = radius * radius;
    const strength = this.settings.collideStrength;
    // Every cell holds at least one disc, so every cell reaches `radius` beyond its points.
    const r = radius + radius;
    const share = radius2 / (radius2 + radius2);
    const rest = 1 - share;
    const xi = X[i]! + VX[i]!;
    const yi = Y[i]! + VY[i]!;
    ids[0] = tree.root;
    box[0] = tree.x0;
    box[1] = tree.y0;
    box[2] = tree.x1;
    box[3] = tree.y1;
    let top = 1;
    while (top > 0) {
      const at = --top;
      const id = ids[at]!;
      if (id < 0) {
        // A leaf meets only its first point; each pair is handled once, by the lower index.
        const p = -id - 1;
        if (p <= i) continue;
        let x = xi - X[p]! - VX[p]!;
        let y = yi - Y[p]! - VY[p]!;
        let l = x * x + y * y;
        if (l < r * r) {
          if (x === 0) ((x = JIGGLE), (l += x * x));
          if (y === 0) ((y = JIGGLE), (l += y * y));
          l = Math.sqrt(l);
          l = ((r - l) / l) * strength;
          x *= l;
          y *= l;
          VX[i]! += x * share;
          VY[i]! += y * share;
          VX[p]! -= x * rest;
          VY[p]! -= y * rest;
        }
        continue;
      }
      if (highest[id - 1]! <= i) continue;
      const b = at * 4;
      const x0 = box[b]!;
      const y0 = box[b + 1]!;
      const x1 = box[b + 2]!;
      const y1 = box[b + 3]!;
      if (x0 > xi + r || x1 < xi - r || y0 > yi + r || y1 < yi - r) continue;
      const c = (id - 1) * 4;
      const xm = (x0 + x1) / 2;
      const ym = (y0 + y1) / 2;
      for (let q = 3; q >= 0; q--) {
        const k = child[c + q]!;
        if (k === 0) continue;
        const t = top++ * 4;
        ids[top - 1] = k;
        box[t] = q & 1 ? xm : x0;
        box[t + 1] = q & 2 ? ym : y0;
        box[t + 2] = q & 1 ? x1 : xm;
        box[t + 3] = q & 2 ? y1 : ym;
      }
    }
  }

  /** Centering: the whole drawing moves so that its mean position is the origin. */
  center() {
    const { X, Y, n } = this;
    if (n === 0) return;
    let sx = 0;
    let sy = 0;
    for (let i = 0; i < n; i++) {
      sx += X[i]!;
      sy += Y[i]!;
    }
    sx = (sx / n - 0) * 1;
    sy = (sy / n - 0) * 1;
    for (let i = 0; i < n; i++) {
      X[i]! -= sx;
      Y[i]! -= sy;
    }
  }

  /** Each velocity keeps its share and moves its point. */
  move() {
    const { X, Y, VX, VY, n } = this;
    const keep = this.settings.velocityKeep;
    for (let i = 0; i < n; i++) {
      X[i]! += VX[i]! *= keep;
      Y[i]! += VY[i]! *= keep;
    }
  }
}

/**
 * Runs the simulation over the given positions, in place: per tick alpha cools, then the link,
 * many-body and collision forces change the velocities and centering moves the positions; then each
 * velocity is multiplied by `velocityKeep` and added to its position.
 */
export function run_force_layout(input: ForceLayoutInput, settings: ForceSettings): void {
  const simulation = new Simulation(input.x, input.y, input.source, input.target, settings);
  let alpha = 1;
  for (let tick = 0; tick < settings.ticks; tick++) {
    alpha += (0 - alpha) * settings.alphaDecay;
    simulation.links(alpha);
    simulation.charges(alpha);
    simulation.collisions();
    simulation.center();
    simulation.move();
  }
}
