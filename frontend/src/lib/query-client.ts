import { QueryClient } from "@tanstack/react-query";

// The front end's one query cache, with the library's defaults that pages
// rely on: three retries with doubling delays, results stale at once.
export const queryClient = new QueryClient();
