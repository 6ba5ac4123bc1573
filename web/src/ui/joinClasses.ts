/** Joins the truthy class names with single spaces. */
export function joinClasses(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter(Boolean).join(' ');
}
