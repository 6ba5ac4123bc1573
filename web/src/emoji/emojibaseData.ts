// The standard emoji data set and its shortcodes, in one module the page
// imports on first use: the build makes it a script chunk embedded with the
// page, so nothing is fetched at run time.
import list from 'emojibase-data/en/compact.json';
import shortcodes from 'emojibase-data/en/shortcodes/github.json';

export { list, shortcodes };
