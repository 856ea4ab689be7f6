// State fed by a stream of events that may arrive far faster than the screen
// is drawn (a copy reports every file): events are merged into the value as
// they come, and only the components that show the value draw it again, with
// the latest value, once per animation frame. The component that owns the
// feed (a dialog with its title and buttons) is not drawn again at all.

import { useEffect, useState } from "react";
import { flushSync } from "react-dom";

export class FrameFeed<T, E> {
  private value: T;
  private frame: number | null = null;
  private readonly views = new Set<(value: T) => void>();

  constructor(
    initial: T,
    private readonly merge: (value: T, event: E) => T,
  ) {
    this.value = initial;
  }

  // Takes one event; cheap, as it runs once per event.
  readonly push = (event: E): void => {
    this.value = this.merge(this.value, event);
    if (this.frame === null && this.views.size > 0) this.frame = requestAnimationFrame(this.draw);
  };

  // The value as of the last frame drawn, in a component that shows it.
  use(): T {
    // eslint-disable-next-line react-hooks/rules-of-hooks
    const [shown, setShown] = useState(this.value);
    // eslint-disable-next-line react-hooks/rules-of-hooks
    useEffect(() => {
      this.views.add(setShown);
      // Events that came before this component was there.
      setShown(this.value);
      return () => {
        this.views.delete(setShown);
        if (this.views.size === 0 && this.frame !== null) {
          cancelAnimationFrame(this.frame);
          this.frame = null;
        }
      };
    }, []);
    return shown;
  }

  private readonly draw = (): void => {
    this.frame = null;
    const value = this.value;
    // Committed in this frame, so the frame about to be painted shows it.
    flushSync(() => {
      for (const view of this.views) view(value);
    });
  };
}

// A feed that lives as long as the calling component.
export function useFrameFeed<T, E>(initial: T, merge: (value: T, event: E) => T): FrameFeed<T, E> {
  const [feed] = useState(() => new FrameFeed(initial, merge));
  return feed;
}
