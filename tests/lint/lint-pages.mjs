// Runs ESLint over the page scripts (.eslintrc.js says how): the pieces of the application and
// login pages and those they share, the served scripts of ui/, and the served scripts joined from
// pieces (pages/<name>.js/parts.txt, as the staging joins them), each linted whole under its
// served name with every message put back on its piece and line. Exits non-zero on any error or
// warning.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import eslintPackage from 'eslint';

const { ESLint } = eslintPackage;
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
process.chdir(root);

// The pieces listed in a folder's parts.txt, in order (blank lines and # comments skipped).
function pieces(dir) {
  return readFileSync(path.join(dir, 'parts.txt'), 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'));
}

const eslint = new ESLint({ cwd: root, rulePaths: ['tests/lint/rules'] });
const results = await eslint.lintFiles(['pages/halvexis-app', 'pages/halvexis-login', 'pages/shared', 'ui/*.js']);

for (const name of readdirSync('pages').filter((n) => n.endsWith('.js')).sort()) {
  const dir = path.join('pages', name);
  if (!existsSync(path.join(dir, 'parts.txt'))) continue;
  let text = '';
  const starts = [];
  for (const rel of pieces(dir)) {
    starts.push({ file: path.join(root, dir, rel), line: text.split('\n').length - 1 });
    const part = readFileSync(path.join(dir, rel), 'utf8');
    text += part.endsWith('\n') ? part : part + '\n';
  }
  const [whole] = await eslint.lintText(text, { filePath: path.join(root, 'ui', name) });
  for (let i = 0; i < starts.length; i++) {
    const { file, line } = starts[i];
    const end = i + 1 < starts.length ? starts[i + 1].line : Infinity;
    const messages = whole.messages
      .filter((m) => (m.line || 1) - 1 >= line && (m.line || 1) - 1 < end)
      .map((m) => ({ ...m, line: (m.line || 1) - line, endLine: m.endLine && m.endLine - line }));
    results.push({
      ...whole,
      filePath: file,
      source: undefined,
      messages,
      errorCount: messages.filter((m) => m.severity === 2).length,
      warningCount: messages.filter((m) => m.severity === 1).length,
      fatalErrorCount: messages.filter((m) => m.fatal).length,
      fixableErrorCount: 0,
      fixableWarningCount: 0,
    });
  }
}

const formatter = await eslint.loadFormatter('stylish');
const report = await formatter.format(results);
if (report) process.stdout.write(report);
const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);
process.exit(problems ? 1 : 0);
