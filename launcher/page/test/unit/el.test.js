import assert from 'node:assert/strict';
import { test } from 'node:test';

// Just enough of a document for the builder: it records what is set on each node.
class Node {
  constructor(tag) {
    this.tag = tag;
    this.attrs = {};
    this.listeners = {};
    this.children = [];
    this.className = '';
  }
  setAttribute(k, v) {
    this.attrs[k] = v;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  append(...nodes) {
    this.children.push(...nodes);
  }
  replaceChildren(...nodes) {
    this.children = nodes;
  }
}
globalThis.document = { createElement: (tag) => new Node(tag) };
const { el, mount } = await import('../../src/el.js');

test('el: attributes, listeners and children by the builder rules', () => {
  const click = () => {};
  const inner = el('span', {}, 'x');
  const n = el(
    'button',
    { class: 'btn primary', onClick: click, disabled: true, hidden: false, title: null, tabindex: 0, 'data-k': 'email' },
    'a',
    null,
    false,
    [inner, 'b', ['deep']],
    7,
  );
  assert.equal(n.className, 'btn primary');
  assert.deepEqual(n.attrs, { disabled: '', tabindex: '0', 'data-k': 'email' });
  assert.deepEqual(n.listeners, { click: [click] });
  // one level of lists is flattened; a deeper list stays one child
  assert.deepEqual(n.children, ['a', inner, 'b', ['deep'], '7']);
});

test('el: markup in a text child stays text', () => {
  const n = el('div', {}, '<img src=x onerror=alert(1)>');
  assert.deepEqual(n.children, ['<img src=x onerror=alert(1)>']);
});

test('mount replaces all children at once', () => {
  const root = el('div', {}, 'old');
  const a = el('p');
  mount(root, [a, 'b']);
  assert.deepEqual(root.children, [a, 'b']);
});
