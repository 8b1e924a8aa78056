// Where the note editor spends its time while the person types in a 100 KB note: a CPU profile
// of 40 keypresses in Chromium, printed as milliseconds per key, inclusive then self time, per
// function (the page is built unminified so the names are CodeMirror's own).
//
//   node tools/editor-prof.mjs
import { openHarness } from './editor-page.mjs';
const h = await openHarness({ width: 1280, height: 860, minify: false });
const page = h.page;
const parts=[]; let n=0;
const size = Number(process.argv[2] ?? 100000);
for (let i=0; n<size; i++){ const b = [`## Section ${i}\n`, `Some *emphasis*, **strong** and \`code\` with a [link](https://example.org/${i}) and words.\n`, `- item\n- [ ] task\n`, `| a | b |\n|---|---|\n| 1 | 2 |\n`, '```js\nlet x = 1;\n```\n'][i%5]+'\n'; parts.push(b); n+=b.length; }
const note = parts.join('');
await page.evaluate((t) => window.harness.open(t, false), note);
await page.evaluate((l) => window.harness.editor.goToLine(l), Math.floor(note.split('\n').length / 2));
await page.keyboard.press('End');
await page.waitForTimeout(500);
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
await cdp.send('Profiler.start');
for (let i = 0; i < 40; i++) { await page.keyboard.press('KeyA'); await page.waitForTimeout(30); }
const { profile } = await cdp.send('Profiler.stop');
// self time per function
const self = new Map(); const byId = new Map(profile.nodes.map(n=>[n.id,n]));
const dt = profile.timeDeltas; const samples = profile.samples;
for (let i=0;i<samples.length;i++){ const node = byId.get(samples[i]); const k = node.callFrame.functionName + ' ' + node.callFrame.url.split('/').pop() + ':' + node.callFrame.lineNumber; self.set(k,(self.get(k)??0)+(dt[i]??0)/1000); }
// inclusive time of chosen functions
const parent = new Map(); for (const nd of profile.nodes) for (const c of nd.children ?? []) parent.set(c, nd.id);
const incl = new Map();
for (let i=0;i<samples.length;i++){ const seen = new Set(); for (let id = samples[i]; id; id = parent.get(id)) { const nm = byId.get(id).callFrame.functionName; if (seen.has(nm)) continue; seen.add(nm); incl.set(nm, (incl.get(nm)??0)+(dt[i]??0)/1000); } }
console.log([...incl.entries()].filter(([k])=>k).sort((a,b)=>b[1]-a[1]).slice(0,45).map(([k,v])=>(v/40).toFixed(2)+' ms/key '+k).join('\n'));
console.log('---');
console.log([...self.entries()].sort((a,b)=>b[1]-a[1]).slice(0,40).map(([k,v])=>v.toFixed(1)+' ms '+k).join('\n'));
await h.close();
