// The reference side of the embedder's checks and benchmark: @huggingface/transformers (its
// tokenizer, and its feature-extraction pipeline on onnxruntime-node) on a local model folder,
// never fetching anything.
//
//   node reference.mjs ids MODEL_DIR SENTENCES OUT        ids of each line, one JSON list a line
//   node reference.mjs vectors MODEL_DIR SENTENCES OUT    mean-pooled unit vectors, one a line
//   node reference.mjs bench MODEL_DIR WINDOWS BATCH THREADS ROUNDS
//                                                         seconds per round, one a line
import fs from 'node:fs';
import path from 'node:path';
import { env, AutoTokenizer, pipeline } from '@huggingface/transformers';

const [what, dir, input, ...rest] = process.argv.slice(2);
env.allowRemoteModels = false;
env.allowLocalModels = true;
env.localModelPath = path.dirname(path.resolve(dir)) + '/';
const id = path.basename(path.resolve(dir));
const lines = fs.readFileSync(input, 'utf8').split('\n').filter((l) => l.length > 0);

if (what === 'ids') {
  const tokenizer = await AutoTokenizer.from_pretrained(id);
  const out = lines.map((l) => JSON.stringify(tokenizer.encode(l)));
  fs.writeFileSync(rest[0], out.join('\n') + '\n');
} else if (what === 'vectors') {
  const extract = await pipeline('feature-extraction', id, { dtype: 'fp32' });
  const out = [];
  for (let i = 0; i < lines.length; i += 16) {
    const t = await extract(lines.slice(i, i + 16), { pooling: 'mean', normalize: true });
    for (const v of t.tolist()) out.push(JSON.stringify(v));
  }
  fs.writeFileSync(rest[0], out.join('\n') + '\n');
} else if (what === 'bench') {
  const [batch, threads, rounds] = rest.map(Number);
  const extract = await pipeline('feature-extraction', id, {
    dtype: 'fp32',
    session_options: { intraOpNumThreads: threads, interOpNumThreads: 1 },
  });
  await extract(lines.slice(0, batch), { pooling: 'mean', normalize: true });
  for (let r = 0; r < rounds; ++r) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < lines.length; i += batch)
      await extract(lines.slice(i, i + batch), { pooling: 'mean', normalize: true });
    console.log(Number(process.hrtime.bigint() - start) / 1e9);
  }
} else {
  console.error('usage: reference.mjs ids|vectors|bench MODEL_DIR TEXTS ...');
  process.exit(2);
}
