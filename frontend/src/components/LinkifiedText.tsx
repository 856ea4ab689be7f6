import type { ReactNode } from "react";
import { ExternalLink } from "@/components/ExternalLink";

// https addresses with a dotted host of letters and digits and a path.
const URL_PATTERN = /https:\/\/[A-Za-z0-9]+(?:\.[A-Za-z0-9]+)+\/[A-Za-z0-9$\-_.+!*'()%/?#]*/g;

export function linkify(text: string): (string | { url: string })[] {
  const parts: (string | { url: string })[] = [];
  let position = 0;
  for (const match of text.matchAll(URL_PATTERN)) {
    if (match.index > position) parts.push(text.slice(position, match.index));
    parts.push({ url: match[0] });
    position = match.index + match[0].length;
  }
  if (position < text.length) parts.push(text.slice(position));
  return parts;
}

export function LinkifiedText({ text, className }: { text: string; className?: string }) {
  const nodes: ReactNode[] = linkify(text).map((part, i) =>
    typeof part === "string" ? (
      part
    ) : (
      <ExternalLink key={i} href={part.url}>
        {part.url}
      </ExternalLink>
    ),
  );
  return <p className={`whitespace-pre-wrap ${className ?? ""}`}>{nodes}</p>;
}
