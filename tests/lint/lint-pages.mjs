// Runs ESLint over the page scripts (.eslintrc.js says how): the pieces of the application and
// login pages and those they share, the pieces of the served scripts that the staging joins
// (each piece a script of its own), and the served scripts of ui/. Exits non-zero on any error
// or warning.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import eslintPackage from 'eslint';

const { ESLint } = eslintPackage;
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
process.chdir(root);

const eslint = new ESLint({ cwd: root, rulePaths: ['tests/lint/rules'] });
const results = await eslint.lintFiles(['pages', 'ui/*.js']);

const formatter = await eslint.loadFormatter('stylish');
const report = await formatter.format(results);
if (report) process.stdout.write(report);
const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);
process.exit(problems ? 1 : 0);
