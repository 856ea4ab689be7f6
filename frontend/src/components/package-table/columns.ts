// The package table's columns, in order. How many there are, how wide each is and what heads it are written here
// only: the header, the column widths, a package row's cells and the rows that span the whole table (the hidden
// group's, the spacers that stand for the rows not drawn) are all made from this list.
export const PACKAGE_COLUMNS = [
  { key: "select", width: "w-10", heading: null, cell: "px-2", focusPlace: "select" },
  // Without a width: it takes what the others leave, its long names wrapped or cut.
  { key: "package", width: undefined, heading: "projects:manage:package", cell: "px-2 py-1", focusPlace: undefined },
  { key: "installed", width: "w-36 xl:w-40", heading: "projects:manage:installed", cell: "px-2 py-1", focusPlace: "installed" },
  { key: "latest", width: "w-28 xl:w-32", heading: "projects:manage:latest", cell: "px-2 py-1", focusPlace: "latest" },
  { key: "source", width: "w-36 xl:w-48", heading: "general:source", cell: "px-2 py-1", focusPlace: undefined },
  { key: "actions", width: "w-24 compact:w-20", heading: null, cell: "px-2 py-1", focusPlace: "actions" },
] as const;

export type PackageColumnKey = (typeof PACKAGE_COLUMNS)[number]["key"];
