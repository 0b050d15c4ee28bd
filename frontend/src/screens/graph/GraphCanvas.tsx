import { select } from "d3-selection";
import { zoom, zoomIdentity, zoomTransform, type ZoomBehavior } from "d3-zoom";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { cx } from "../../ui/atoms";
import { Button } from "../../ui/atoms";
import type { GraphRecord } from "../../contract/records";
import {
  cut_label,
  kind_drawing,
  node_name,
  split_into_runs,
  type CanvasEdge,
  type CanvasNode,
  type ItemRuns,
} from "./canvas_items";
import type { LayoutResult } from "./layout";
import { lay_out_ahead, layout_graph_async, same_topology, topology_of } from "./layout_async";
import { useProgressiveCount } from "../shared/useProgressiveCount";
import styles from "./GraphCanvas.module.css";

const TONE_CLASS = {
  exposed: styles.exposed,
  attention: styles.attention,
  neutral: styles.neutral,
} as const;

/**
 * Starts laying out the drawing of a graph's data as soon as the data is in, alongside the model's
 * job rather than after it: the drawing's topology does not depend on the model, and the canvas
 * finds the layout among those already made.
 */
export function useLayoutAhead(graph: Pick<GraphRecord, "nodes" | "edges"> | undefined): void {
  useEffect(() => {
    // Once per graph: a page opened later on the same graph finds its layout made or under way.
    if (!graph || laid_out_ahead.has(graph)) return;
    laid_out_ahead.add(graph);
    lay_out_ahead(graph);
  }, [graph]);
}

/** The graphs whose drawing was laid out ahead. */
const laid_out_ahead = new WeakSet<object>();

/**
 * The layout of the drawing's topology; positions stay while only tones, selection or lens change.
 * While a new topology is laid out the last layout stays (items it has no place for wait), so the
 * drawing, its zoom and the keyboard focus in it stay as they are.
 */
export function useLayout(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): LayoutResult | null {
  // Items are made afresh whenever tones change (a ticked fix, a new lens); when they list the same
  // ids and links in the same order, the last input and its key stand, so no ids are sorted again.
  const [topology, set_topology] = useState(() => topology_of(nodes, edges));
  let current_topology = topology;
  if (topology.nodes !== nodes || topology.edges !== edges) {
    current_topology = same_topology(topology.input, nodes, edges)
      ? { ...topology, nodes, edges }
      : topology_of(nodes, edges);
    set_topology(current_topology);
  }
  const { input, key } = current_topology;
  const [layout, set_layout] = useState<{ key: string; result: LayoutResult } | null>(null);
  useEffect(() => {
    // The same topology answers from the layouts already made, so a change of tones costs nothing.
    let current = true;
    layout_graph_async(input, key).then(
      (result) => current && set_layout((before) => (before?.key === key ? before : { key, result })),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [input, key]);
  return layout ? layout.result : null;
}

/** The node id of an event's target inside the drawing, null for the background. */
function node_of(target: EventTarget | null): string | null {
  const element = target instanceof Element ? target.closest("[data-node]") : null;
  return element instanceof SVGElement ? (element.dataset.node ?? null) : null;
}

type Point = { x: number; y: number };

/**
 * Nodes (four elements each) and links (one each) per run of the drawing. A large drawing appears a
 * run of each per frame, and a change redraws only the runs it touches.
 */
const NODE_BATCH = 60;
const EDGE_BATCH = 300;

/** The items in runs, kept from one list of items to the next (see `split_into_runs`). */
function useRuns<T extends { id: string }>(items: readonly T[], size: number): ItemRuns<T> {
  const [kept, set_kept] = useState(() => ({ items, runs: split_into_runs(items, size) }));
  if (kept.items === items) return kept.runs;
  const runs = split_into_runs(items, size, kept.runs);
  set_kept({ items, runs });
  return runs;
}

const same_point = (p: Point, q: Point) => p.x === q.x && p.y === q.y;

/** A label's height in the drawing's units (the glyph's is a little more). */
const LABEL_UNITS = 10;
/** Text drawn smaller than this many pixels cannot be read. */
const READABLE_PIXELS = 4;

/**
 * Whether a drawing that cannot be zoomed shows its nodes' glyphs and labels: only when they can be
 * read. The drawing is scaled to fit its height at most (its width may shrink it further), so a
 * large graph in a small picture draws its nodes as discs only, and saves thousands of texts.
 */
export function picture_text_readable(view_box: string, height: number): boolean {
  const box_height = Number(view_box.split(" ")[3]);
  if (!(box_height > 0)) return true;
  return (LABEL_UNITS * height) / box_height >= READABLE_PIXELS;
}

// Items are made afresh for every model, so the drawing compares what is drawn, not the objects.
const EdgeLine = memo(
  function EdgeLine({ edge, a, b }: { edge: CanvasEdge; a: Point; b: Point }) {
    return (
      <line
        x1={a.x.toFixed(1)}
        y1={a.y.toFixed(1)}
        x2={b.x.toFixed(1)}
        y2={b.y.toFixed(1)}
        className={cx(styles.edge, TONE_CLASS[edge.tone], edge.dashed && styles.dashed, edge.broken && styles.broken)}
        data-edge={edge.id}
      />
    );
  },
  (x, y) =>
    x.edge.id === y.edge.id &&
    x.edge.tone === y.edge.tone &&
    x.edge.dashed === y.edge.dashed &&
    x.edge.broken === y.edge.broken &&
    same_point(x.a, y.a) &&
    same_point(x.b, y.b),
);

const NodeMark = memo(
  function NodeMark({
    node,
    at,
    selected,
    control,
    text,
  }: {
    node: CanvasNode;
    at: Point;
    selected: boolean;
    /** A button of its own (the interactive drawing); else only a part of the picture. */
    control: boolean;
    /** Whether the glyph and the label are drawn (they are left out where they cannot be read). */
    text: boolean;
  }) {
    const { radius, glyph } = kind_drawing(node.kind);
    // The group stands at the node's position (one decimal) through its parts' own coordinates
    // rather than a transform of its own: a transform per node splits the drawing's paint into a
    // piece per node, which makes every repaint of a large drawing slow.
    const x = at.x.toFixed(1);
    const y = at.y.toFixed(1);
    return (
      <g
        className={cx(styles.node, TONE_CLASS[node.tone], node.dashed && styles.dashed, selected && styles.selected)}
        role={control ? "button" : undefined}
        tabIndex={control ? 0 : undefined}
        aria-label={control ? node_name(node) : undefined}
        aria-pressed={control ? selected : undefined}
        data-node={node.id}
      >
        <circle className={styles.disc} cx={x} cy={y} r={radius} />
        {text && (
          <>
            <text className={styles.glyph} x={x} y={y} textAnchor="middle" dominantBaseline="central">
              {glyph}
            </text>
            <text className={styles.label} x={x} y={(Number(y) + radius + 14).toFixed(1)} textAnchor="middle">
              {cut_label(node.label)}
            </text>
          </>
        )}
      </g>
    );
  },
  (x, y) =>
    x.node.id === y.node.id &&
    x.node.label === y.node.label &&
    x.node.kind === y.node.kind &&
    x.node.tone === y.node.tone &&
    x.node.dashed === y.node.dashed &&
    x.selected === y.selected &&
    x.control === y.control &&
    x.text === y.text &&
    same_point(x.at, y.at),
);

type Positions = LayoutResult["positions"];

/** A run of links; drawn again only when its links or the layout change. */
const EdgeRun = memo(function EdgeRun({ edges, positions }: { edges: readonly CanvasEdge[]; positions: Positions }) {
  return edges.map((edge) => {
    const a = positions[edge.from];
    const b = positions[edge.to];
    if (!a || !b || edge.from === edge.to) return null;
    return <EdgeLine key={edge.id} edge={edge} a={a} b={b} />;
  });
});

/** A run of nodes; drawn again only when its nodes, the layout or the selection within it change. */
const NodeRun = memo(function NodeRun({
  nodes,
  positions,
  selectedId,
  control,
  text,
}: {
  nodes: readonly CanvasNode[];
  positions: Positions;
  /** The selected node when it is in this run, else null. */
  selectedId: string | null;
  control: boolean;
  text: boolean;
}) {
  return nodes.map((node) => {
    const at = positions[node.id];
    if (!at) return null;
    return (
      <NodeMark key={node.id} node={node} at={at} selected={node.id === selectedId} control={control} text={text} />
    );
  });
});

export interface GraphCanvasProps {
  label: string;
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  selectedId?: string | null;
  onSelect?: (id: string | null) => void;
  interactive?: boolean;
  height?: number;
}

/**
 * The identity graph drawn as discs and lines. In the interactive form every node is a button for
 * the keyboard and screen readers; otherwise the drawing is one picture, and with `onSelect` one
 * button (a single Tab stop however many nodes it draws).
 */
export function GraphCanvas({
  label,
  nodes,
  edges,
  selectedId = null,
  onSelect,
  interactive = false,
  height = 480,
}: GraphCanvasProps) {
  const layout = useLayout(nodes, edges);
  const svg_ref = useRef<SVGSVGElement>(null);
  const zoom_ref = useRef<ZoomBehavior<SVGSVGElement, unknown> | null>(null);
  // The node under the pointer and the node with keyboard focus change only attributes of the
  // drawing (never a render), so hovering stays cheap on large graphs.
  const hovered = useRef<string | null>(null);
  // The drawing is three pictures stacked in one frame: the links, the nodes (the labelled drawing
  // that takes the pointer and the keyboard) and, on top, the focused neighbourhood drawn again.
  // Fading the links or the nodes is then an opacity on a whole picture, which the browser applies
  // without drawing its thousands of elements again, and a new neighbourhood redraws only the few
  // elements of the top picture.
  const edge_picture_ref = useRef<SVGSVGElement>(null);
  const edges_ref = useRef<SVGGElement>(null);
  const nodes_ref = useRef<SVGGElement>(null);
  const overlay_ref = useRef<SVGGElement>(null);
  const focused = useRef<string | null>(null);
  const pressing = useRef(false);

  // A large drawing appears over a few frames rather than in one long render. A batch is kept
  // small enough (about a thousand elements) that creating, styling and laying it out fits a frame.
  // A later layout only moves what is drawn: the nodes drawn stay drawn (and keep the keyboard
  // focus), and only items new to the drawing come in batches.
  const has_layout = layout !== null;
  const node_runs = useRuns(nodes, NODE_BATCH);
  const edge_runs = useRuns(edges, EDGE_BATCH);
  const shown_nodes = useProgressiveCount(node_runs.runs.length, has_layout, 1);
  const shown_edges = useProgressiveCount(edge_runs.runs.length, has_layout, 1);
  const selected_run = selectedId === null ? undefined : node_runs.run_of.get(selectedId);
  useEffect(() => {
    const svg = svg_ref.current;
    if (!interactive || !svg) return;
    const behaviour = zoom<SVGSVGElement, unknown>()
      .scaleExtent([0.4, 3])
      .on("zoom", (event: { transform: { toString(): string } }) => {
        const transform = event.transform.toString();
        for (const view of [edges_ref.current, nodes_ref.current, overlay_ref.current]) {
          view?.setAttribute("transform", transform);
        }
      });
    zoom_ref.current = behaviour;
    const selection = select(svg);
    selection.call(behaviour).on("dblclick.zoom", null);
    return () => {
      selection.on(".zoom", null);
      zoom_ref.current = null;
    };
  }, [interactive, has_layout]);

  const links = useMemo(() => {
    const neighbours = new Map<string, Set<string>>();
    const incident = new Map<string, CanvasEdge[]>();
    for (const node of nodes) {
      neighbours.set(node.id, new Set([node.id]));
      incident.set(node.id, []);
    }
    for (const edge of edges) {
      neighbours.get(edge.from)?.add(edge.to);
      neighbours.get(edge.to)?.add(edge.from);
      incident.get(edge.from)?.push(edge);
      if (edge.to !== edge.from) incident.get(edge.to)?.push(edge);
    }
    return { neighbours, incident };
  }, [nodes, edges]);

  /**
   * Fades the drawing outside the focused node's neighbourhood (hover, then keyboard, then
   * selection): the two layers get an opacity, and the neighbourhood's few elements are drawn
   * again on top. Nothing else of the drawing changes, so this stays cheap on large graphs.
   */
  const highlight = useCallback(() => {
    const overlay = overlay_ref.current;
    const edge_layer = edges_ref.current;
    const node_layer = nodes_ref.current;
    const edge_picture = edge_picture_ref.current;
    const node_picture = svg_ref.current;
    if (!overlay || !edge_layer || !node_layer || !edge_picture || !node_picture) return;
    overlay.replaceChildren();
    const focus = (interactive ? hovered.current : null) ?? focused.current ?? selectedId;
    const near = focus ? links.neighbours.get(focus) : undefined;
    if (!near) {
      edge_picture.removeAttribute("opacity");
      node_picture.removeAttribute("opacity");
      return;
    }
    edge_picture.setAttribute("opacity", "0.12");
    node_picture.setAttribute("opacity", "0.2");
    const copy = (element: Element | null, emphasised = false) => {
      if (!element) return;
      const clone = element.cloneNode(true) as Element;
      for (const name of ["tabindex", "role", "aria-label", "aria-pressed", "data-node", "data-edge"]) {
        clone.removeAttribute(name);
      }
      if (emphasised) clone.classList.add(styles.focused!);
      overlay.appendChild(clone);
    };
    for (const id of near) {
      for (const edge of links.incident.get(id) ?? []) {
        if (edge.from === id && near.has(edge.to))
          copy(edge_layer.querySelector(`[data-edge="${CSS.escape(edge.id)}"]`));
      }
    }
    for (const id of near) {
      copy(
        node_layer.querySelector(`[data-node="${CSS.escape(id)}"]`),
        id === hovered.current || id === focused.current,
      );
    }
  }, [interactive, links, selectedId]);

  useLayoutEffect(highlight, [highlight, layout, shown_nodes, shown_edges]);

  // The drawing's size in pixels. Resizing it makes the browser lay out every node and label of
  // the drawing again, which on a large graph blocks the page; moving it costs nothing. So when the
  // canvas narrows (a side panel opens) and the drawing still fits at its scale, it keeps its size
  // and only moves, centred in the canvas; it is scaled into the canvas only when it no longer fits.
  const panel_ref = useRef<HTMLDivElement>(null);
  // The drawing's own box: a fixed size with its layout contained, so a change of the canvas
  // around it does not reach the drawing.
  const frame_ref = useRef<HTMLDivElement>(null);
  const drawing_width = useRef<number | null>(null);
  const view_box = layout?.viewBox;
  useLayoutEffect(() => {
    const panel = panel_ref.current;
    if (!panel || !view_box) return;
    const [, , box_width, box_height] = view_box.split(" ").map(Number) as [number, number, number, number];
    const fit = () => {
      const svg = svg_ref.current;
      if (!frame_ref.current) return;
      const width = panel.clientWidth;
      const height = panel.clientHeight;
      if (!svg || !(width > 0 && height > 0 && box_width > 0 && box_height > 0)) return;
      let kept = drawing_width.current ?? width;
      const scale = Math.min(kept / box_width, height / box_height);
      if (width >= kept || box_width * scale > width) kept = width;
      drawing_width.current = kept;
      const frame = frame_ref.current!;
      frame.style.width = `${kept}px`;
      frame.style.height = `${height}px`;
      frame.style.transform = kept === width ? "" : `translateX(${((width - kept) / 2).toFixed(1)}px)`;
    };
    // The observer's first call comes once the canvas is laid out, in the same frame; fitting
    // before then would make the browser lay out the new drawing at once, inside this render.
    if (typeof ResizeObserver === "undefined") {
      fit();
      return;
    }
    const observer = new ResizeObserver(fit);
    observer.observe(panel);
    return () => observer.disconnect();
  }, [view_box]);

  const on_key = (event: KeyboardEvent<SVGSVGElement>, id: string) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect?.(id);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onSelect?.(null);
    }
  };

  /**
   * Pans the drawing, at its zoom, so that a node taking the keyboard focus is in view: the user
   * tabbing through a zoomed drawing never lands on a node they cannot see.
   */
  const bring_into_view = (id: string) => {
    const svg = svg_ref.current;
    const at = layout?.positions[id];
    if (!svg || !at || !zoom_ref.current) return;
    const view = zoomTransform(svg);
    const [px, py] = view.apply([at.x, at.y]);
    // The disc and the label under it, in the drawing's units at its zoom.
    const reach = (kind_drawing("account").radius + 24) * view.k;
    const screen = svg.getScreenCTM?.();
    const panel = panel_ref.current?.getBoundingClientRect();
    let centre: [number, number];
    if (screen && panel && panel.width > 0 && panel.height > 0) {
      // What the canvas shows of the drawing, in pixels.
      const point = (x: number, y: number) => new DOMPoint(x, y).matrixTransform(screen);
      const shown = point(px, py);
      const margin = Math.min(reach * screen.a, panel.width / 2, panel.height / 2);
      if (
        shown.x >= panel.left + margin &&
        shown.x <= panel.right - margin &&
        shown.y >= panel.top + margin &&
        shown.y <= panel.bottom - margin
      )
        return;
      const middle = new DOMPoint(panel.left + panel.width / 2, panel.top + panel.height / 2).matrixTransform(
        screen.inverse(),
      );
      centre = [middle.x, middle.y];
    } else {
      // No boxes to go by: the view box is what is shown.
      const [x, y, width, height] = layout.viewBox.split(" ").map(Number) as [number, number, number, number];
      const margin = Math.min(reach, width / 2, height / 2);
      if (px >= x + margin && px <= x + width - margin && py >= y + margin && py <= y + height - margin) return;
      centre = [x + width / 2, y + height / 2];
    }
    const moved = zoomIdentity.translate(centre[0] - view.k * at.x, centre[1] - view.k * at.y).scale(view.k);
    select(svg).call(zoom_ref.current.transform, moved);
  };

  const reset_view = () => {
    const svg = svg_ref.current;
    if (svg && zoom_ref.current) select(svg).call(zoom_ref.current.transform, zoomIdentity);
  };

  const height_class = styles[`h${height}`] ?? styles.h480;
  // The interactive drawing zooms, so its labels can always be brought to a readable size.
  const text = interactive || layout === null || picture_text_readable(layout.viewBox, height);
  return (
    <div ref={panel_ref} className={cx(styles.canvas, height_class, interactive && styles.interactive)}>
      {layout && (
        <div ref={frame_ref} className={styles.frame}>
          <svg
            ref={edge_picture_ref}
            className={cx(styles.drawing, styles.picture)}
            viewBox={layout.viewBox}
            preserveAspectRatio="xMidYMid meet"
            aria-hidden="true"
          >
            <g ref={edges_ref}>
              {edge_runs.runs.slice(0, shown_edges).map((run) => (
                <EdgeRun key={run.id} edges={run.items} positions={layout.positions} />
              ))}
            </g>
          </svg>
          <svg
            ref={svg_ref}
            className={cx(styles.drawing, styles.picture)}
            viewBox={layout.viewBox}
            preserveAspectRatio="xMidYMid meet"
            role={interactive ? "group" : onSelect ? "button" : "img"}
            aria-label={label}
            tabIndex={!interactive && onSelect ? 0 : undefined}
            onClick={(event) => onSelect?.(node_of(event.target))}
            onKeyDown={(event) => {
              if (!interactive) {
                // The whole drawing is one button.
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  onSelect?.(null);
                }
                return;
              }
              const id = node_of(event.target);
              if (id) on_key(event, id);
            }}
            onMouseOver={(event) => {
              if (!interactive) return;
              const id = node_of(event.target);
              if (id === hovered.current) return;
              hovered.current = id;
              highlight();
            }}
            onPointerDown={() => {
              // The focus a press gives comes within the same event.
              pressing.current = true;
              window.setTimeout(() => (pressing.current = false), 0);
            }}
            onMouseLeave={() => {
              if (!interactive || hovered.current === null) return;
              hovered.current = null;
              highlight();
            }}
            onFocus={(event) => {
              focused.current = node_of(event.target);
              // A node pressed with the pointer is in view already.
              if (interactive && focused.current !== null && !pressing.current) bring_into_view(focused.current);
              highlight();
            }}
            onBlur={() => {
              focused.current = null;
              highlight();
            }}
          >
            <g ref={nodes_ref}>
              <rect className={styles.backdrop} x="-100000" y="-100000" width="200000" height="200000" />
              {node_runs.runs.slice(0, shown_nodes).map((run) => (
                <NodeRun
                  key={run.id}
                  nodes={run.items}
                  positions={layout.positions}
                  selectedId={run.id === selected_run ? selectedId : null}
                  control={interactive}
                  text={text}
                />
              ))}
            </g>
          </svg>
          {/* The focused neighbourhood, drawn again at full strength over the faded drawing. */}
          <svg
            className={cx(styles.drawing, styles.overlay)}
            viewBox={layout.viewBox}
            preserveAspectRatio="xMidYMid meet"
            aria-hidden="true"
          >
            <g ref={overlay_ref} />
          </svg>
        </div>
      )}
      {interactive && layout && (
        <div className={styles.reset}>
          <Button size="small" onClick={reset_view}>
            Reset view
          </Button>
        </div>
      )}
    </div>
  );
}
