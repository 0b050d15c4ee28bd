import { useEffect, useRef, useState } from "react";
import { cx } from "../ui/atoms";
import { prefers_reduced_motion } from "../ui/motion";
import styles from "./SignIn.module.css";

export const FILM_CAPTIONS = [
  { text: "Map your accounts", from: 0, to: 7 },
  { text: "Find the links", from: 7, to: 12.5 },
  { text: "Preview the fix", from: 12.5, to: 20 },
] as const;

/** The caption that holds a play time; the last one when none does. */
export function caption_at(seconds: number): number {
  const index = FILM_CAPTIONS.findIndex((caption) => seconds >= caption.from && seconds < caption.to);
  return index === -1 ? FILM_CAPTIONS.length - 1 : index;
}

/** The short looping introduction film with its three numbered captions. */
export function SignInFilm() {
  const [reduced] = useState(prefers_reduced_motion);
  // Until the film really plays, the poster (a frame of the last act) is what shows.
  const [active, set_active] = useState(FILM_CAPTIONS.length - 1);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const element = video.current;
    if (reduced || !element) return;
    element.muted = true;
    element.play().catch(() => {
      // Autoplay refused: the poster stays, and the captions follow whatever plays later.
    });
    let frame = 0;
    const tick = () => {
      const playing = !element.paused && element.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA;
      set_active(playing ? caption_at(element.currentTime) : FILM_CAPTIONS.length - 1);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [reduced]);

  return (
    <figure className={styles.film} aria-hidden="true">
      <div className={styles.filmFrame}>
        {reduced ? (
          <img className={styles.filmMedia} src="/login-film-poster.webp" alt="" width={1040} height={620} />
        ) : (
          <video
            ref={video}
            className={styles.filmMedia}
            src="/login-film.webm"
            poster="/login-film-poster.webp"
            width={1040}
            height={620}
            autoPlay
            muted
            loop
            playsInline
            disablePictureInPicture
            preload="auto"
          />
        )}
      </div>
      <ol className={styles.captions}>
        {FILM_CAPTIONS.map((caption, index) => (
          <li key={caption.text} className={cx(styles.caption, index === active && styles.captionActive)}>
            <span className={styles.captionNumber}>{index + 1}</span>
            {caption.text}
          </li>
        ))}
      </ol>
    </figure>
  );
}
