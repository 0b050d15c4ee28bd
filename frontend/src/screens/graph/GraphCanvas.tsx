import { select } from "d3-selection";
import { zoom, zoomIdentity, type ZoomBehavior } from "d3-zoom";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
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
  const input_ref = useRef(input);
  input_ref.current = input;
  const [layout, set_layout] = useState<{ key: string; result: LayoutResult } | null>(null);
  useEffect(() => {
    let current = true;
    layout_graph_async(input_ref.current).then(
      (result) => current && set_layout({ key, result }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [key]);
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
  const [hovered, set_hovered] = useState<string | null>(null);
  const [focused, set_focused] = useState<string | null>(null);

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
  }, [interactive, layout !== null]);

  const neighbourhood = useMemo(() => {
    const focus = (interactive ? hovered : null) ?? focused ?? selectedId;
    if (!focus || !nodes.some((node) => node.id === focus)) return null;
    const near = new Set([focus]);
    for (const edge of edges) {
      if (edge.from === focus) near.add(edge.to);
      if (edge.to === focus) near.add(edge.from);
    }
    return near;
  }, [hovered, focused, selectedId, nodes, edges, interactive]);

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
            <rect className={styles.backdrop} x="-100000" y="-100000" width="200000" height="200000" onClick={() => onSelect?.(null)} />
            {edges.map((edge) => {
              const a = layout.positions[edge.from];
              const b = layout.positions[edge.to];
              if (!a || !b || edge.from === edge.to) return null;
              const dim = neighbourhood && !(neighbourhood.has(edge.from) && neighbourhood.has(edge.to));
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
                  opacity={dim ? 0.12 : undefined}
                  data-edge={edge.id}
                />
              );
            })}
            {nodes.map((node) => {
              const at = layout.positions[node.id];
              if (!at) return null;
              const { radius, glyph } = kind_drawing(node.kind);
              const selected = node.id === selectedId;
              const dim = neighbourhood && !neighbourhood.has(node.id);
              return (
                <g
                  key={node.id}
                  transform={`translate(${at.x.toFixed(1)} ${at.y.toFixed(1)})`}
                  className={cx(
                    styles.node,
                    TONE_CLASS[node.tone],
                    node.dashed && styles.dashed,
                    selected && styles.selected,
                    (node.id === hovered || node.id === focused) && styles.focused,
                  )}
                  opacity={dim ? 0.2 : undefined}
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
                  onMouseEnter={interactive ? () => set_hovered(node.id) : undefined}
                  onMouseLeave={interactive ? () => set_hovered(null) : undefined}
                  onFocus={() => set_focused(node.id)}
                  onBlur={() => set_focused(null)}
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
