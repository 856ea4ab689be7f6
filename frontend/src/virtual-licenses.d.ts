declare module "virtual:licenses" {
  const groups: {
    id: string;
    name: string;
    text: string;
    packages: { name: string; version: string; url: string }[];
  }[];
  export default groups;
}
