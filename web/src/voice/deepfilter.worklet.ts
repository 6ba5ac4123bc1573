// The `deepfilter-audio-processor` worklet: the voice isolation filter's own
// processor code, preceded by the text codecs its WebAssembly glue needs and
// the worklet scope lacks, and ending when the chain drops it. Served as a
// file of its own: the page's content-security policy forbids blob scripts,
// which is how the filter's package would load it.
import './deepfilterCodecs';
import './deepfilterEnds';
import 'virtual:deepfilter-filter';
