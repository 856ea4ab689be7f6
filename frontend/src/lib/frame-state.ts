// State fed by a stream of events that may arrive far faster than the screen
// is drawn (a copy reports every file): events are merged into the value as
// they come, and the page draws the latest value once per animation frame.

import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

export function useFrameState<T, E>(initial: T, merge: (value: T, event: E) => T): [value: T, push: (event: E) => void] {
  const [shown, setShown] = useState(initial);
  const latest = useRef(initial);
  const mergeRef = useRef(merge);
  mergeRef.current = merge;
  const frame = useRef<number | null>(null);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, []);

  const push = useCallback((event: E) => {
    latest.current = mergeRef.current(latest.current, event);
    if (frame.current !== null || !mounted.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      // Committed in this frame, so the frame about to be painted shows it.
      flushSync(() => setShown(latest.current));
    });
  }, []);

  return [shown, push];
}
