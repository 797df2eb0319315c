// The module entry of both addons: the exports hold exactly the table's
// functions, and the files export only the two entry points.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { libDir, notify, signin } from './fixture.mjs';

const addons = [
  ['signin-addon.node', signin, ['signIn', 'signInWeb']],
  ['notify-status-addon.node', notify, ['getAuthorizationStatus']],
];

for (const [file, exports, names] of addons) {
  test(`${file}: the table's functions, read-only, not enumerable, not configurable`, () => {
    assert.deepEqual(Object.getOwnPropertyNames(exports), names);
    assert.deepEqual(Object.keys(exports), []);
    for (const name of names) {
      const descriptor = Object.getOwnPropertyDescriptor(exports, name);
      assert.equal(typeof descriptor.value, 'function');
      assert.equal(descriptor.writable, false);
      assert.equal(descriptor.enumerable, false);
      assert.equal(descriptor.configurable, false);
    }
    assert.throws(() => {
      'use strict';
      exports[names[0]] = null;
    }, TypeError);
  });

  test(`${file}: exports only the two entry points`, () => {
    const symbols = execFileSync('nm', ['-D', '--defined-only', path.join(libDir, file)], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((line) => line.split(' ').pop())
      .sort();
    assert.deepEqual(symbols, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
  });
}
