// The program serves each page with a fresh nonce that its content policy asks
// of every style element, and names it in the page's head. The scroll lock of
// modal dialogs, menus and selects adds such an element and takes its nonce
// from get-nonce: hand it over before anything renders. Style elements that
// components render themselves take it from `styleNonce`.
import { getNonce, setNonce } from "get-nonce";

export function pageStyleNonce(doc: Document = document): string | undefined {
  return doc.querySelector<HTMLMetaElement>('meta[property="csp-nonce"]')?.content || undefined;
}

export function adoptPageStyleNonce(doc: Document = document) {
  const nonce = pageStyleNonce(doc);
  if (nonce) setNonce(nonce);
}

export const styleNonce: () => string | undefined = getNonce;
