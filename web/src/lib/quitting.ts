// Answering the program's flush requests lives with the other followed streams (live/flush.ts).
export { answerFlushes, type Flushing, type FlushingOptions } from './live/flush';
