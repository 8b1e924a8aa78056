// The stretch an agent is changing, highlighted until the page says it is over. It moves with
// the text as the person types around it.
import { StateEffect, StateField } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, WidgetType } from '@codemirror/view';

// Document positions, or nothing to take the highlight away.
export const setLive = StateEffect.define<{ from: number; to: number } | undefined>();

class Point extends WidgetType {
  eq() {
    return true;
  }
  toDOM() {
    const s = document.createElement('span');
    s.className = 'tv-live-point';
    s.setAttribute('aria-hidden', 'true');
    return s;
  }
}

const stretch = Decoration.mark({ class: 'tv-live', attributes: { title: 'An agent is changing this' } });
const point = Decoration.widget({ widget: new Point(), side: 1 });

export const liveField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(v, tr) {
    let out = v.map(tr.changes);
    for (const e of tr.effects)
      if (e.is(setLive)) {
        const r = e.value;
        out = !r ? Decoration.none : Decoration.set([r.to > r.from ? stretch.range(r.from, r.to) : point.range(r.from)]);
      }
    return out;
  },
  provide: (f) => EditorView.decorations.from(f),
});
