// Reports a name that .eslintrc.js lists as defined by this script for the page's other scripts
// while the script does not define it: the others would be linted against a name that no longer
// exists. A script defines a name at its top level, or in the surface of a namespace it exposes:
//   const Screen = (() => { …; return { name, get flag() { … }, … }; })();
//   exposeSurface(Screen);
'use strict';

// The names of the object a namespace's function returns last, or null when it has no such end.
function surfaceNames(init) {
  if (!init || init.type !== 'CallExpression') return null;
  const fn = init.callee;
  if (!fn || !['ArrowFunctionExpression', 'FunctionExpression'].includes(fn.type) || fn.body.type !== 'BlockStatement') return null;
  const last = fn.body.body[fn.body.body.length - 1];
  if (!last || last.type !== 'ReturnStatement' || !last.argument || last.argument.type !== 'ObjectExpression') return null;
  return last.argument.properties
    .filter((p) => p.type === 'Property' && !p.computed && p.key.type === 'Identifier')
    .map((p) => p.key.name);
}

module.exports = {
  meta: {
    type: 'problem',
    schema: [{ type: 'array', items: { type: 'string' } }],
  },
  create(context) {
    return {
      'Program:exit'(node) {
        const scope = context.sourceCode.getScope(node);
        const defined = new Set(scope.variables.filter((v) => v.defs.length).map((v) => v.name));
        const exposed = new Set(
          node.body
            .filter((s) => s.type === 'ExpressionStatement' && s.expression.type === 'CallExpression' &&
              s.expression.callee.type === 'Identifier' && s.expression.callee.name === 'exposeSurface' &&
              s.expression.arguments.length === 1 && s.expression.arguments[0].type === 'Identifier')
            .map((s) => s.expression.arguments[0].name),
        );
        for (const s of node.body) {
          if (s.type !== 'VariableDeclaration') continue;
          for (const d of s.declarations) {
            if (d.id.type !== 'Identifier' || !exposed.has(d.id.name)) continue;
            const names = surfaceNames(d.init);
            if (!names) {
              context.report({ node: d, message: `'${d.id.name}' is exposed, but it is not a function's returned surface.` });
              continue;
            }
            for (const name of names) defined.add(name);
          }
        }
        for (const name of context.options[0] || []) {
          if (!defined.has(name)) {
            context.report({
              node,
              loc: { line: 1, column: 0 },
              message: `'${name}' is listed in .eslintrc.js as defined here, but this script neither defines it at its top level nor exposes it.`,
            });
          }
        }
      },
    };
  },
};
