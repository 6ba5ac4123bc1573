/// <reference types="vite/client" />

/** The isolation filter's worklet code, taken from its package at build time (vite.config.ts). */
declare module 'virtual:deepfilter-filter' {}
