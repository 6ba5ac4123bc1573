export { Root } from './Root';
export { PublicStatusPage } from './PublicStatusPage';
export { perfMark, perfMarks, recordRenderTime, renderStats, watchFps, heapMb, longTaskCount } from '../debug/perf';
