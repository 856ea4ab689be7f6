import "@/index.css";
import globalInfo, { globalInfoRead } from "@/lib/global-info";
import "@/lib/connect-now";
import { changeLanguage, provideTranslationTags } from "@/lib/i18n";
import { registerModuleListeners } from "@/lib/backend-events";
import { queryClient } from "@/lib/query-client";
import { router } from "@/router";
import { createRoot } from "react-dom/client";
import { StrictMode } from "react";
import { RouterProvider } from "@tanstack/react-router";
import { adoptPageStyleNonce } from "@/lib/style-nonce";
import { ExternalLink } from "@/components/ExternalLink";
import { showConnectionOverlay } from "@/components/ConnectionOverlay";

async function start() {
  adoptPageStyleNonce();
  showConnectionOverlay();
  // While the start-up information is on its way, the connection to the
  // program opens and the address's route loads its page's code and asks for
  // the page's data: the first render draws the page itself, not a fallback
  // that a second render replaces before anything is shown.
  registerModuleListeners(queryClient);
  const routeLoaded = router.load().catch((error: unknown) => console.error(error));
  await globalInfoRead;
  provideTranslationTags({ ExternalLink });
  // English is built in; another language's texts load before the first paint.
  if (globalInfo.language && globalInfo.language !== "en") await changeLanguage(globalInfo.language);
  await routeLoaded;
  const element = document.getElementById("app")!;
  if (element.childElementCount === 0 && !element.textContent) {
    createRoot(element).render(
      <StrictMode>
        <RouterProvider router={router} />
      </StrictMode>,
    );
  }
}

void start();
