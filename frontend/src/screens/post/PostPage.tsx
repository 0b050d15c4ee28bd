import { useId, useState, type KeyboardEvent } from "react";
import { invoke_command } from "../../data/command";
import { commands } from "../../data/commands";
import { error_message } from "../../data/messages";
import { usePress } from "../../data/use_press";
import { PLATFORM_WORDS } from "../../platform_words";
import { Badge, Button, EmptyState, InlineError, Spinner, cx } from "../../ui/atoms";
import { reveal_in_folder } from "../../ui/external";
import shared from "../feature.module.css";
import {
  box_name,
  clean_copy_name,
  default_treatments,
  file_name,
  findings_heading,
  next_treatment,
  picture_caption,
  redactions_for,
  save_error_text,
  region_rect,
  severity_tone,
  treatment_badge,
  type PictureAnalysis,
  type PostFinding,
  type Redaction,
  type Treatment,
} from "./post_rules";
import styles from "./Post.module.css";

/** What the page asks of the native side; tests give their own. */
export interface PostSteps {
  choose_picture(): Promise<string | null>;
  analyze(path: string): Promise<PictureAnalysis>;
  choose_destination(suggested: string): Promise<string | null>;
  export_picture(source: string, destination: string, redactions: Redaction[]): Promise<void>;
}

export const NATIVE_POST_STEPS: PostSteps = {
  choose_picture: () =>
    invoke_command<string | null>("plugin:dialog|open", {
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
      },
    }),
  analyze: (path) => commands.postAnalyze<PictureAnalysis>(path),
  choose_destination: (suggested) =>
    invoke_command<string | null>("plugin:dialog|save", {
      options: {
        defaultPath: suggested,
        filters: [
          { name: "JPEG", extensions: ["jpg"] },
          { name: "PNG", extensions: ["png"] },
        ],
      },
    }),
  export_picture: async (source, destination, redactions) => {
    await commands.postExport(source, destination, redactions);
  },
};

interface Shown {
  path: string;
  analysis: PictureAnalysis;
}

/** The picture with one box per finding that has an area; drawn in SVG, so no style attributes. */
function Stage({
  analysis,
  treatments,
  on_toggle,
}: {
  analysis: PictureAnalysis;
  treatments: Record<string, Treatment>;
  on_toggle: (id: string) => void;
}) {
  const uid = useId().replace(/[^a-zA-Z0-9_-]/gu, "");
  const { width, height } = analysis;
  const blur = Math.max(width, height) / 120;
  const boxes = analysis.findings
    .map((finding) => ({ finding, rect: finding.region ? region_rect(finding.region, width, height) : null }))
    .filter(
      (item): item is { finding: PostFinding; rect: NonNullable<ReturnType<typeof region_rect>> } => item.rect !== null,
    );
  const on_key = (event: KeyboardEvent, id: string) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      on_toggle(id);
    }
  };
  const outline = Math.max(width, height) / 400;
  return (
    <svg className={styles.stage} viewBox={`0 0 ${width} ${height}`} role="group" aria-label="Picture">
      <defs>
        <filter id={`${uid}-blur`} x="0" y="0" width="100%" height="100%">
          <feGaussianBlur stdDeviation={blur} edgeMode="duplicate" />
        </filter>
        {boxes.map(({ finding, rect }) => (
          <clipPath key={finding.id} id={`${uid}-clip-${finding.id}`}>
            <rect x={rect.x} y={rect.y} width={rect.w} height={rect.h} />
          </clipPath>
        ))}
      </defs>
      <image href={analysis.preview} x={0} y={0} width={width} height={height} preserveAspectRatio="none" />
      {/* The blurred areas form their own layer, so each box below is only as large as its area. */}
      {boxes
        .filter(({ finding }) => treatments[finding.id] === "blur")
        .map(({ finding }) => (
          <image
            key={finding.id}
            href={analysis.preview}
            x={0}
            y={0}
            width={width}
            height={height}
            preserveAspectRatio="none"
            filter={`url(#${uid}-blur)`}
            clipPath={`url(#${uid}-clip-${finding.id})`}
            aria-hidden="true"
          />
        ))}
      {boxes.map(({ finding, rect }) => {
        const treatment = treatments[finding.id] ?? "keep";
        return (
          <g
            key={finding.id}
            role="button"
            tabIndex={0}
            aria-label={box_name(finding, treatment)}
            className={cx(styles.box, finding.severity === "exposed" ? styles.boxExposed : styles.boxAttention)}
            onClick={() => on_toggle(finding.id)}
            onKeyDown={(event) => on_key(event, finding.id)}
          >
            <title>{box_name(finding, treatment)}</title>
            {treatment === "blur" && (
              <rect className={styles.tint} x={rect.x} y={rect.y} width={rect.w} height={rect.h} />
            )}
            {treatment === "cover" && (
              <rect className={styles.cover} x={rect.x} y={rect.y} width={rect.w} height={rect.h} />
            )}
            <rect
              className={cx(styles.outline, treatment === "keep" && styles.outlineKept)}
              x={rect.x}
              y={rect.y}
              width={rect.w}
              height={rect.h}
              strokeWidth={outline}
              strokeDasharray={treatment === "keep" ? `${outline * 4} ${outline * 3}` : undefined}
            />
          </g>
        );
      })}
    </svg>
  );
}

function FindingsPanel({
  analysis,
  treatments,
  on_toggle,
}: {
  analysis: PictureAnalysis;
  treatments: Record<string, Treatment>;
  on_toggle: (id: string) => void;
}) {
  const with_area = analysis.findings.filter((finding) => finding.region !== null);
  const without_area = analysis.findings.filter((finding) => finding.region === null);
  return (
    <div className="lx-stack">
      <h2 className={styles.sideHeading}>{findings_heading(analysis)}</h2>
      {!analysis.textScanned &&
        (analysis.textStoppedEarly ? (
          <p className={cx(shared.note, shared.noteAttention)}>
            The text in the picture wasn’t fully checked: reading and searching it took too long, so it was stopped
            partway. Look for addresses, numbers and names yourself before you share the picture.
          </p>
        ) : (
          <p className={cx(shared.note, shared.noteAttention)}>
            Text recognition isn’t available on this PC, so text in the picture wasn’t checked.{" "}
            {PLATFORM_WORDS.textRecognitionHelp}
          </p>
        ))}
      {!analysis.facesScanned &&
        (analysis.facesStoppedEarly ? (
          <p className={cx(shared.note, shared.noteAttention)}>
            {`The faces in the picture weren’t fully checked: searching for them took too long, so it was stopped partway${
              analysis.findings.some((finding) => finding.kind === "face")
                ? ": the faces listed were found until then"
                : ""
            }.`}{" "}
            Look for faces yourself before you share the picture.
          </p>
        ) : (
          <p className={cx(shared.note, shared.noteAttention)}>
            Face detection isn’t available on this PC, so faces weren’t checked. Look for faces yourself before you
            share the picture.
          </p>
        ))}
      {!analysis.qrScanned && (
        <p className={cx(shared.note, shared.noteAttention)}>
          {analysis.qrStoppedEarly
            ? `Searching the picture for QR codes took too long, so it was stopped before the whole picture was checked${
                analysis.findings.some((finding) => finding.kind === "qr")
                  ? ": the codes listed were found until then"
                  : ""
              }.`
            : "The QR code reader couldn’t run, so QR codes in the picture weren’t checked."}{" "}
          Look for QR codes yourself before you share the picture.
        </p>
      )}
      {analysis.findings.length > 0 && (
        <ul className={styles.findings} aria-label="Findings">
          {with_area.map((finding) => {
            const treatment = treatments[finding.id] ?? "keep";
            return (
              <li key={finding.id}>
                <button
                  type="button"
                  className={styles.finding}
                  onClick={() => on_toggle(finding.id)}
                  aria-label={box_name(finding, treatment)}
                >
                  <span className={styles.findingText}>
                    <span className={styles.findingLabel}>{finding.label}</span>
                    <span className={shared.line}>{finding.detail}</span>
                  </span>
                  <Badge tone={severity_tone(finding.severity)}>{treatment_badge(treatment)}</Badge>
                </button>
              </li>
            );
          })}
          {without_area.map((finding) => (
            <li key={finding.id} className={styles.finding}>
              <span className={styles.findingText}>
                <span className={styles.findingLabel}>{finding.label}</span>
                <span className={shared.line}>{finding.detail}</span>
              </span>
              <Badge tone="verified">Removed</Badge>
            </li>
          ))}
        </ul>
      )}
      <p className={shared.line}>
        The copy is rebuilt from pixels, so every piece of hidden metadata is gone. Your original file is not changed.
      </p>
    </div>
  );
}

/** The time now, for the performance figures. */
const now = () => performance.now();

export function PostView({ steps }: { steps: PostSteps }) {
  const [shown, set_shown] = useState<Shown | null>(null);
  const [treatments, set_treatments] = useState<Record<string, Treatment>>({});
  const [saved, set_saved] = useState<string | null>(null);

  const analyze = usePress({
    run: async (press) => {
      const path = await press.step(() => steps.choose_picture());
      if (!path) return null;
      const started = now();
      const analysis = await press.step(() => steps.analyze(path));
      return { shown: { path, analysis }, started };
    },
    done: (chosen) => {
      if (!chosen) return;
      set_shown(chosen.shown);
      set_treatments(default_treatments(chosen.shown.analysis.findings));
      set_saved(null);
      export_copy.reset();
      // The time from the chosen file to the findings on screen, for the performance figures.
      requestAnimationFrame(() =>
        performance.measure("post.findings_shown", { start: chosen.started, end: performance.now() }),
      );
    },
  });
  const export_copy = usePress({
    key: shown?.path ?? null,
    run: async (press, picture: Shown) => {
      const destination = await press.step(() => steps.choose_destination(clean_copy_name(picture.path)));
      if (!destination) return null;
      await press.step(() =>
        steps.export_picture(picture.path, destination, redactions_for(picture.analysis.findings, treatments)),
      );
      return destination;
    },
    done: (destination) => {
      if (destination) set_saved(destination);
    },
  });
  const busy = analyze.isPending;
  const analyze_error = analyze.error;
  const saving = export_copy.isPending;
  const save_error = export_copy.error;

  function choose() {
    analyze.mutate();
  }

  function save() {
    if (!shown) return;
    export_copy.mutate(shown);
  }

  const toggle = (id: string) =>
    set_treatments((current) => ({ ...current, [id]: next_treatment(current[id] ?? "keep") }));

  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Post</h1>
          <p>
            Before you share a picture, see what it gives away: location, camera, faces, QR codes and readable text.
            Everything happens on this PC; the picture never leaves it.
          </p>
        </div>
        {/* One picture at a time: a save in flight would land its note under the next picture. */}
        <Button variant="primary" loading={busy} disabled={saving} onClick={choose}>
          {shown ? "Choose another" : "Choose a picture"}
        </Button>
      </header>
      {busy && (
        <div role="status" className={styles.progress}>
          <Spinner size={18} />
          Reading text, faces and metadata…
        </div>
      )}
      {analyze_error !== null && <InlineError>{error_message(analyze_error)}</InlineError>}
      {!shown ? (
        !busy && (
          <div className="lx-panel">
            <EmptyState
              title="No picture yet"
              description="Choose a photo or screenshot. Lomarin marks what could identify you and makes a clean copy."
            />
          </div>
        )
      ) : (
        <div className={styles.columns}>
          <figure className={styles.frame}>
            <Stage analysis={shown.analysis} treatments={treatments} on_toggle={toggle} />
            <figcaption className={shared.line}>
              <span className={styles.fileName}>{file_name(shown.path)}</span> · {picture_caption(shown.analysis)}
            </figcaption>
          </figure>
          <aside className={cx("lx-panel", styles.side)} aria-label="What the picture gives away">
            <FindingsPanel analysis={shown.analysis} treatments={treatments} on_toggle={toggle} />
            <Button variant="primary" loading={saving} disabled={busy} onClick={save}>
              Save cleaned copy
            </Button>
            {save_error !== null && <InlineError>{save_error_text(save_error)}</InlineError>}
            {saved && (
              <p role="status" className={cx(shared.note, shared.noteVerified)}>
                <span>
                  Saved a clean copy. <span className={styles.fileName}>{file_name(saved)}</span>
                </span>
                <button type="button" className="lx-link-button" onClick={() => void reveal_in_folder(saved)}>
                  Show in folder
                </button>
              </p>
            )}
          </aside>
        </div>
      )}
    </div>
  );
}

export default function PostPage() {
  return <PostView steps={NATIVE_POST_STEPS} />;
}
