// What the pages share about repositories: the query key of their settings
// (the repositories info), and how a repository known by id is named.

import { tt } from "@/lib/i18n";
import { CURATED_REPOSITORY, OFFICIAL_REPOSITORY } from "@/lib/package-rows";

export const REPOSITORIES_INFO_KEY = ["environmentRepositoriesInfo"] as const;

// The predefined repositories are named in the user's language, never by id;
// any other by `name`, else its id.
export function repositoryName(id: string, name: string = id): string {
  if (id === CURATED_REPOSITORY) return tt("vpm repositories:source:curated");
  if (id === OFFICIAL_REPOSITORY) return tt("vpm repositories:source:official");
  return name;
}
