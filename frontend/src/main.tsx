import "@/index.css";
import globalInfo, { globalInfoRead } from "@/lib/global-info";
import { changeLanguage, provideTranslationTags } from "@/lib/i18n";
import { registerModuleListeners } from "@/lib/backend-events";
import { queryClient } from "@/lib/query-client";
import { router } from "@/router";
import { createRoot } from "react-dom/client";
import { StrictMode } from "react";
import { RouterProvider } from "@tanstack/react-router";
import { adoptPageStyleNonce } from "@/lib/style-nonce";
import { ExternalLink } from "@/components/ExternalLink";

async function start() {
  adoptPageStyleNonce();
  await globalInfoRead;
  provideTranslationTags({ ExternalLink });
  // English is built in; another language's texts load before the first paint.
  if (globalInfo.language && globalInfo.language !== "en") await changeLanguage(globalInfo.language);
  registerModuleListeners(queryClient);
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
