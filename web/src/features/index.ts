export * from './contracts';
export * from './registry';
