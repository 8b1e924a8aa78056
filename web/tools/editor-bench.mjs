// How quickly the note editor answers, in Chromium: keypress to paint in a 100 KB note, in a
// line of 100 000 characters, and in a 1 MB note, and how long a 1 MB note takes to open.
// Prints medians (and the 90th percentile of keypresses); the machines are shared and noisy.
//
//   node tools/editor-bench.mjs
import { openHarness } from './editor-page.mjs';

// A note of about `size` characters that uses every kind of block the editor draws.
function noteOf(size) {
  const blocks = [
    (i) => `## Section ${i}\n`,
    (i) => `Some *emphasis*, **strong** and \`code\` with a [link](https://example.org/${i}) and ~~old~~ words, written to fill a line of prose that wraps.\n`,
    (i) => `- item ${i}\n- [ ] task ${i}\n- [x] done ${i}\n`,
    (i) => `> a quote ${i} that runs on for a while\n`,
    (i) => `| a | b | c |\n|---|:-:|--:|\n| ${i} | two | three |\n| four | five | six |\n`,
    (i) => `Another paragraph of plain prose, number ${i}, long enough to wrap once or twice in a measure of seventy characters.\n`,
    (i) => '```js\nfunction f' + i + '(x) {\n  return x * 2; // twice\n}\n```\n',
    (i) => `### Part ${i}\n`,
    (i) => `1. first\n2. second with *words*\n`,
    () => '---\n',
  ];
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const b = blocks[i % blocks.length](i) + '\n';
    parts.push(b);
    length += b.length;
  }
  return parts.join('');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];

// Milliseconds from each key's event to the end of the frame that shows it.
async function keys(page, count) {
  await page.evaluate(() => {
    window.latencies = [];
    if (window.listening) return;
    window.listening = true;
    document.addEventListener(
      'keydown',
      (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => {
          // The frame's work is done when a task queued from its callback runs.
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.latencies.push(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      },
      true,
    );
  });
  // One key at a time, each after the last one's frame, so no key waits behind another.
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(i % 10 === 9 ? 'Space' : 'KeyA');
    await page.waitForFunction((n) => window.latencies.length > n, i);
    await page.waitForTimeout(20);
  }
  await page.waitForTimeout(200);
  return page.evaluate(() => window.latencies);
}

async function openAndType(h, label, text, line) {
  const { page } = h;
  const opened = await page.evaluate(async (t) => {
    const start = performance.now();
    await window.harness.open(t, false);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - start;
  }, text);
  await page.evaluate((n) => window.harness.editor.goToLine(n), line);
  await page.keyboard.press('End');
  await page.waitForTimeout(300);
  const lat = await keys(page, 60);
  console.log(
    `${label}: open ${opened.toFixed(0)} ms; keypress to paint median ${median(lat).toFixed(1)} ms, p90 ${p90(lat).toFixed(1)} ms (${lat.length} keys)`,
  );
  return opened;
}

const h = await openHarness({ width: 1280, height: 860 });
try {
  // What this machine gives a bare text field, as a yardstick for the figures below.
  await h.page.evaluate(() => {
    const area = document.createElement('textarea');
    document.body.prepend(area);
    area.focus();
  });
  const bare = await keys(h.page, 40);
  console.log(`a bare textarea: keypress to paint median ${median(bare).toFixed(1)} ms, p90 ${p90(bare).toFixed(1)} ms`);
  await h.page.evaluate(() => document.querySelector('textarea').remove());
  // The first open loads the editor's code; not counted.
  await h.page.evaluate(() => window.harness.open('warm up'));
  const note100k = noteOf(100_000);
  await openAndType(h, '100 KB note', note100k, Math.floor(note100k.split('\n').length / 2));
  const longLine = 'word '.repeat(20_000).trimEnd();
  await openAndType(h, 'line of 100 000 characters', `# Long\n\n${longLine}\n\nafter\n`, 2);
  const note1m = noteOf(1_000_000);
  const opens = [];
  const middle = Math.floor(note1m.split("\n").length / 2);
  for (let i = 0; i < 3; i++) opens.push(await openAndType(h, `1 MB note (run ${i + 1})`, note1m, middle));
  console.log(`1 MB note: open median ${median(opens).toFixed(0)} ms`);
  if (h.problems.length) console.log('page problems:', h.problems);
} finally {
  await h.close();
}
