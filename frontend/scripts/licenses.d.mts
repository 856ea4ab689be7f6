// The types of licenses.mjs, for the build's configuration and the tests that import it.
export interface LicensedComponent {
  name: string;
  version: string;
  url: string;
  license: string;
  text: string;
}
export interface LicenceGroup {
  id: string;
  name: string;
  text: string;
  packages: { name: string; version: string; url: string }[];
}
export function licenceIds(expression: string | null | undefined): string[];
export function groupLicences(components: LicensedComponent[]): LicenceGroup[];
export function npmComponents(root: string): LicensedComponent[];
export function debianLicenceText(copyright: string, id: string): string;
export function collectLicences(root: string): LicenceGroup[];
