// The markdown test page this checkout builds, and beside it, when asked,
// another build of it to compare against in the same browser.
import { PAGES, Teardown, servePage, serveStatic } from '../../tests/browser/harness.ts';

/** The page's address first, then the address of `against`'s built page if given. */
export async function markdownPageUrls(against: string | undefined, teardown: Teardown): Promise<string[]> {
  const urls = [(await servePage(PAGES.markdown, teardown)).url];
  if (against) {
    const other = await serveStatic(against);
    teardown.add('static server of the page compared against', () => other.close());
    urls.push(other.url);
  }
  return urls;
}
