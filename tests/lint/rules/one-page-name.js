// Reports a page script that gives the page more than one name. A page's scripts share one
// global scope, and each gives the others at most one name, its namespace:
//   const Screen = (() => { …; return { … }; })();
// A script's name is what it declares at its top level (var, let, const, function, class) and
// what it sets on the global object (window.X = …, globalThis.X = …), at any depth; a second
// one is reported where it is defined. A value kept on the global object under a symbol is no
// name.
'use strict';

const GLOBAL_OBJECTS = new Set(['window', 'globalThis', 'self']);

// The name a member expression sets on the global object, or null.
function globalMember(node) {
  if (node.type !== 'MemberExpression' || node.object.type !== 'Identifier' || !GLOBAL_OBJECTS.has(node.object.name)) return null;
  if (!node.computed && node.property.type === 'Identifier') return node.property.name;
  if (node.computed && node.property.type === 'Literal' && typeof node.property.value === 'string') return node.property.value;
  return null;
}

module.exports = {
  meta: {
    type: 'problem',
    schema: [],
  },
  create(context) {
    const names = [];
    const add = (name, node) => {
      if (!names.some((n) => n.name === name)) names.push({ name, node });
    };
    return {
      Program(node) {
        const scope = context.sourceCode.getScope(node);
        for (const v of scope.variables) {
          if (v.defs.length) add(v.name, v.defs[0].name);
        }
      },
      AssignmentExpression(node) {
        const name = globalMember(node.left);
        if (name !== null) add(name, node.left);
      },
      'Program:exit'() {
        const [first, ...others] = names.sort((a, b) => a.node.range[0] - b.node.range[0]);
        for (const { name, node } of others) {
          context.report({
            node,
            message: `'${name}' is a second name this script gives the page (its first is '${first.name}'): keep it inside that namespace.`,
          });
        }
      },
    };
  },
};
