import assert from 'node:assert/strict';
import { test } from 'node:test';
import { normalizeError } from '../../src/bridge.js';

test('normalizeError: command errors pass, everything else becomes E_UI', () => {
  const coded = { code: 'E_BUSY', message: 'операция уже идёт' };
  assert.equal(normalizeError(coded), coded);
  const rows = [
    ['unknown command `overviewx`', 'unknown command `overviewx`'],
    [new TypeError('x is not a function'), 'x is not a function'],
    [{ message: 'без кода' }, 'без кода'],
    [undefined, 'undefined'],
    [null, 'null'],
    [42, '42'],
  ];
  for (const [value, message] of rows) assert.deepEqual(normalizeError(value), { code: 'E_UI', message });
});
