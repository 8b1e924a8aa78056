// A page that holds one editor and nothing else, for the browser checks and the benchmark
// (tools/editor-check.mjs, tools/editor-bench.mjs). They drive it through `window.harness`.
import '../../app.css';
import { type EditorHandle, loadEditor } from '../api';

interface Harness {
  open(text: string, keep?: boolean): Promise<void>;
  editor?: EditorHandle;
  texts: string[]; // every text handed to onText, when kept
  told: number; // how many times onText was called
  saves: number;
}

const host = document.getElementById('host')!;
host.style.cssText = 'height: 100vh';
const harness: Harness = {
  texts: [],
  told: 0,
  saves: 0,
  async open(text: string, keep = true) {
    const make = await loadEditor();
    harness.editor?.destroy();
    harness.texts = [];
    harness.saves = 0;
    harness.told = 0;
    harness.editor = make(host, {
      text,
      onText: (t) => {
        harness.told++;
        if (keep) harness.texts.push(t);
      },
      onSave: () => harness.saves++,
    });
  },
};
(window as unknown as { harness: Harness }).harness = harness;
