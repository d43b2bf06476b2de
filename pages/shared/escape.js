// Escaping for HTML, the same on every page.

const Html = (() => {
  // For quoted HTML attribute values. Never enough for a value inside inline handler code: the
  // parser decodes the entities before the script runs, so such values go into data-* attributes.
  function escAttr(s) {
    if (s === null || s === undefined) return '';
    return String(s)
      .replace(/&/g, '&amp;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;');
  }

  // For HTML text content. A missing value shows as nothing rather than the word "null".
  function esc(s) {
    if (s === null || s === undefined) return '';
    return String(s)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  // For a typed text that a regular expression must match literally.
  function escRegExp(s) {
    return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  // A text as HTML, every match of `pattern` (a global expression) in bold and all of it escaped.
  function boldMatches(text, pattern) {
    let html = '';
    let at = 0;
    for (const m of text.matchAll(pattern)) {
      html += esc(text.slice(at, m.index)) + '<b>' + esc(m[0]) + '</b>';
      at = m.index + m[0].length;
    }
    return html + esc(text.slice(at));
  }

  return {
    escAttr, esc, escRegExp, boldMatches,
  };
})();
