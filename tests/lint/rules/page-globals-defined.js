// Reports a name that .eslintrc.js lists as defined by this script for the page's other scripts
// while the script does not define it at its top level: the others would be linted against a
// name that no longer exists.
'use strict';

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
        for (const name of context.options[0] || []) {
          if (!defined.has(name)) {
            context.report({
              node,
              loc: { line: 1, column: 0 },
              message: `'${name}' is listed in .eslintrc.js as defined here, but this script does not define it at its top level.`,
            });
          }
        }
      },
    };
  },
};
