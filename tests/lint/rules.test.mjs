// The page scripts' own lint rules (tests/lint/rules/), each over a table of small scripts.
import { describe, it } from 'node:test';
import { createRequire } from 'node:module';
import eslintPackage from 'eslint';

const require = createRequire(import.meta.url);
const { RuleTester } = eslintPackage;
RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ parserOptions: { ecmaVersion: 2022, sourceType: 'script' } });
const second = (name, first) => ({
  message: `'${name}' is a second name this script gives the page (its first is '${first}'): keep it inside that namespace.`,
});

tester.run('one-page-name', require('./rules/one-page-name.js'), {
  valid: [
    'const Screen = (() => { const a = 1; function b() { return a; } return { b }; })();',
    // No name at all: a script that only wires listeners.
    "document.addEventListener('click', () => {});",
    'function only() {}',
    // A value kept under a symbol, and a window member read or changed on an object of its own.
    "globalThis[Symbol.for('x')] = {}; const Screen = {};",
    'const Screen = {}; window.location.hash = "#a";',
    // Names declared inside functions and blocks are the script's own.
    'const Screen = (() => { let x = 1; { const y = 2; x += y; } return { x }; })();',
  ],
  invalid: [
    { code: 'const A = 1;\nconst B = 2;', errors: [second('B', 'A')] },
    { code: 'const A = {};\nfunction helper() {}', errors: [second('helper', 'A')] },
    { code: 'let a = 1, b = 2;', errors: [second('b', 'a')] },
    { code: 'const { a, b } = {};', errors: [second('b', 'a')] },
    { code: 'class A {}\nvar B;', errors: [second('B', 'A')] },
    { code: 'const A = {};\n(() => { window.B = 1; })();', errors: [second('B', 'A')] },
    { code: "const A = {};\nglobalThis['B'] = 1;", errors: [second('B', 'A')] },
    { code: 'window.A = 1;\nself.B = 2;', errors: [second('B', 'A')] },
    { code: 'const A = 1;\nconst B = 2;\nconst C = 3;', errors: [second('B', 'A'), second('C', 'A')] },
  ],
});

tester.run('page-globals-defined', require('./rules/page-globals-defined.js'), {
  valid: [
    { code: 'const Screen = {};', options: [['Screen']] },
    { code: 'function f() {}', options: [[]] },
  ],
  invalid: [
    {
      code: 'const Other = {};',
      options: [['Screen']],
      errors: [{ message: "'Screen' is listed in .eslintrc.js as defined here, but this script does not define it at its top level." }],
    },
    {
      code: 'const X = (() => { const Screen = {}; return { Screen }; })();',
      options: [['Screen']],
      errors: [{ message: "'Screen' is listed in .eslintrc.js as defined here, but this script does not define it at its top level." }],
    },
  ],
});
