import { select } from "d3-selection";
import { zoom, zoomIdentity, type ZoomBehavior } from "d3-zoom";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { cx } from "../../ui/atoms";
import { Button } from "../../ui/atoms";
import { cut_label, kind_drawing, node_name, type CanvasEdge, type CanvasNode } from "./canvas_items";
import { topology_key, type LayoutInput, type LayoutResult } from "./layout";
import { layout_graph_async } from "./layout_async";
import styles from "./GraphCanvas.module.css";

const TONE_CLASS = {
  exposed: styles.exposed,
  attention: styles.attention,
  neutral: styles.neutral,
} as const;

/** The layout of the drawing's topology; positions stay while only tones, selection or lens change. */
export function useLayout(nodes: readonly CanvasNode[], edges: readonly CanvasEdge[]): LayoutResult | null {
  const input = useMemo<LayoutInput>(
    () => ({ nodes: nodes.map((node) => node.id), links: edges.map((edge) => [edge.from, edge.to] as const) }),
    [nodes, edges],
  );
  const key = useMemo(() => topology_key(input), [input]);
  const [layout, set_layout] = useState<{ key: string; result: LayoutResult } | null>(null);
  useEffect(() => {
    // The same topology answers from the layouts already made, so a change of tones costs nothing.
    let current = true;
    layout_graph_async(input).then(
      (result) => current && set_layout((before) => (before?.key === key ? before : { key, result })),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [input, key]);
  return layout && layout.key === key ? layout.result : null;
}

export interface GraphCanvasProps {
  label: string;
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  selectedId?: string | null;
  onSelect?: (id: string | null) => void;
  interactive?: boolean;
  height?: number;
}

/** The identity graph drawn as discs and lines; nodes are buttons for the keyboard and screen readers. */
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
  const view_ref = useRef<SVGGElement>(null);
  const zoom_ref = useRef<ZoomBehavior<SVGSVGElement, unknown> | null>(null);
  // The node under the pointer and the node with keyboard focus change only attributes of the
  // drawing (never a render), so hovering stays cheap on large graphs.
  const hovered = useRef<string | null>(null);
  const focused = useRef<string | null>(null);

  const has_layout = layout !== null;
  useEffect(() => {
    const svg = svg_ref.current;
    if (!interactive || !svg) return;
    const behaviour = zoom<SVGSVGElement, unknown>()
      .scaleExtent([0.4, 3])
      .on("zoom", (event: { transform: { toString(): string } }) => {
        view_ref.current?.setAttribute("transform", event.transform.toString());
      });
    zoom_ref.current = behaviour;
    const selection = select(svg);
    selection.call(behaviour).on("dblclick.zoom", null);
    return () => {
      selection.on(".zoom", null);
      zoom_ref.current = null;
    };
  }, [interactive, has_layout]);

  const neighbours = useMemo(() => {
    const map = new Map<string, Set<string>>();
    for (const node of nodes) map.set(node.id, new Set([node.id]));
    for (const edge of edges) {
      map.get(edge.from)?.add(edge.to);
      map.get(edge.to)?.add(edge.from);
    }
    return map;
  }, [nodes, edges]);

  /** Dims everything outside the focused node's neighbourhood (hover, then keyboard, then selection). */
  const highlight = useCallback(() => {
    const svg = svg_ref.current;
    if (!svg) return;
    const focus = (interactive ? hovered.current : null) ?? focused.current ?? selectedId;
    const near = focus ? neighbours.get(focus) : undefined;
    for (const element of svg.querySelectorAll<SVGGElement>("[data-node]")) {
      const id = element.dataset.node!;
      if (near && !near.has(id)) element.setAttribute("opacity", "0.2");
      else element.removeAttribute("opacity");
      element.classList.toggle(styles.focused!, id === hovered.current || id === focused.current);
    }
    for (const element of svg.querySelectorAll<SVGLineElement>("[data-edge]")) {
      const inside = near && near.has(element.dataset.from!) && near.has(element.dataset.to!);
      if (near && !inside) element.setAttribute("opacity", "0.12");
      else element.removeAttribute("opacity");
    }
  }, [interactive, neighbours, selectedId]);

  useLayoutEffect(highlight, [highlight, layout]);

  const on_key = (event: KeyboardEvent<SVGGElement>, id: string) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      onSelect?.(id);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onSelect?.(null);
    }
  };

  const reset_view = () => {
    const svg = svg_ref.current;
    if (svg && zoom_ref.current) select(svg).call(zoom_ref.current.transform, zoomIdentity);
  };

  const height_class = styles[`h${height}`] ?? styles.h480;
  return (
    <div className={cx(styles.canvas, height_class, interactive && styles.interactive)}>
      {layout && (
        <svg
          ref={svg_ref}
          className={styles.drawing}
          viewBox={layout.viewBox}
          preserveAspectRatio="xMidYMid meet"
          role="group"
          aria-label={label}
          onClick={(event) => {
            if (event.target === event.currentTarget) onSelect?.(null);
          }}
        >
          <g ref={view_ref}>
            <rect
              className={styles.backdrop}
              x="-100000"
              y="-100000"
              width="200000"
              height="200000"
              onClick={() => onSelect?.(null)}
            />
            {edges.map((edge) => {
              const a = layout.positions[edge.from];
              const b = layout.positions[edge.to];
              if (!a || !b || edge.from === edge.to) return null;
              return (
                <line
                  key={edge.id}
                  x1={a.x.toFixed(1)}
                  y1={a.y.toFixed(1)}
                  x2={b.x.toFixed(1)}
                  y2={b.y.toFixed(1)}
                  className={cx(
                    styles.edge,
                    TONE_CLASS[edge.tone],
                    edge.dashed && styles.dashed,
                    edge.broken && styles.broken,
                  )}
                  data-edge={edge.id}
                  data-from={edge.from}
                  data-to={edge.to}
                />
              );
            })}
            {nodes.map((node) => {
              const at = layout.positions[node.id];
              if (!at) return null;
              const { radius, glyph } = kind_drawing(node.kind);
              const selected = node.id === selectedId;
              return (
                <g
                  key={node.id}
                  transform={`translate(${at.x.toFixed(1)} ${at.y.toFixed(1)})`}
                  className={cx(
                    styles.node,
                    TONE_CLASS[node.tone],
                    node.dashed && styles.dashed,
                    selected && styles.selected,
                  )}
                  role="button"
                  tabIndex={0}
                  aria-label={node_name(node)}
                  aria-pressed={selected}
                  data-node={node.id}
                  onClick={(event) => {
                    event.stopPropagation();
                    onSelect?.(node.id);
                  }}
                  onKeyDown={(event) => on_key(event, node.id)}
                  onMouseEnter={
                    interactive
                      ? () => {
                          hovered.current = node.id;
                          highlight();
                        }
                      : undefined
                  }
                  onMouseLeave={
                    interactive
                      ? () => {
                          hovered.current = null;
                          highlight();
                        }
                      : undefined
                  }
                  onFocus={() => {
                    focused.current = node.id;
                    highlight();
                  }}
                  onBlur={() => {
                    focused.current = null;
                    highlight();
                  }}
                >
                  <circle className={styles.disc} r={radius} />
                  <text className={styles.glyph} textAnchor="middle" dominantBaseline="central">
                    {glyph}
                  </text>
                  <text className={styles.label} textAnchor="middle" y={radius + 14}>
                    {cut_label(node.label)}
                  </text>
                </g>
              );
            })}
          </g>
        </svg>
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
