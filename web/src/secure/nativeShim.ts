// Former stand-in for the shell bridge module, kept so that imports written
// against it still resolve. New code imports from '../native'.
export * from '../native';
