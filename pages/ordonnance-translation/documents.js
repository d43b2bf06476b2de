// The Arabic review of a prescription sheet: the local engine proposes a translation, the doctor
// corrects it beside the French text and validates it, and only a validated translation that
// still matches the sheet lets an Arabic sheet be printed. The same dialog writes the patient's
// name and the practice header in Arabic letters. Loaded in the page head: nothing here touches
// an element until it is called; the frame's helpers and the working copy are read at call time.

// The pieces of this script each keep their own scope. What one piece takes from another travels
// in one object on the global object under a registered symbol (no global name); the last piece
// takes it away as it gives the page the namespace.
(() => {
  const shared = {};
  globalThis[Symbol.for('tarnovelle.ordonnance-translation')] = shared;

  const FONT_AR = "'Noto Sans Arabic', sans-serif";
  const ARABIC = /\p{Script=Arabic}/u;
  const LATIN_LETTER = /[a-zA-ZÀ-ÿ]/;
  const UNITS = 'mg|mcg|µg|μg|kg|g|ml|cl|dl|l|UI|IU|mmol|mmHg|cm|mm|%';
  const QUANTITY = new RegExp('\\d+(?:\\.\\d+)*(?:\\s*(?:' + UNITS + ')(?!\\p{L}))?', 'giu');
  const WORD_CHAR = /[\p{L}\p{N}]/u;
  const MAX_TERMS = 100;
  const SHEET_FIELDS = {
    d1Name: 'd1-name', d1Titre: 'd1-titre', d1Noco: 'd1-noco', d2Name: 'd2-name', d2Titre: 'd2-titre',
    d2Noco: 'd2-noco', services: 'services', date: 'date', nom: 'nom', prenom: 'prenom', age: 'age',
    footAdresse: 'foot-adresse', footTel: 'foot-tel', footMobile: 'foot-mobile',
  };
  // The Arabic header: key, label, the settings field holding its Arabic text.
  const HEADER_ROWS = [
    ['name', 'Nom du médecin', 'ord-settings-ar-name'],
    ['specialty', 'Spécialité', 'ord-settings-ar-specialty'],
    ['name2', 'Deuxième médecin', 'ord-settings-ar-name2'],
    ['specialty2', 'Deuxième spécialité', 'ord-settings-ar-specialty2'],
    ['services', 'Services', 'ord-settings-ar-services'],
    ['address', 'Adresse', 'ord-settings-ar-address'],
    ['city', 'Ville', 'ord-settings-city-ar'],
  ];
  const HEADER_NAMES = ['name', 'name2'];
  const HEADER_SPECIALTIES = ['specialty', 'specialty2'];
  // Rows whose French text stays French unless the doctor writes or keeps an Arabic one.
  const HEADER_OPTIONAL = ['services', 'address', 'city'];
  const HINT_APPROXIMATE = 'Proposition phonétique approximative : vérifiez chaque partie du nom.';
  const HINT_NAME = 'Vérifiez l’orthographe arabe du nom ; plusieurs écritures peuvent être possibles.';
  const MODES = {
    prescription: {
      title: 'Traduction en arabe',
      explanation:
        'Traduction automatique à relire. Le texte français reste conservé. Les noms des médicaments des listes structurées ne sont pas traduits ; pour un texte libre, vérifiez les mots à conserver.',
      source: 'Original français',
      target: 'Arabe à relire et corriger',
      validate: 'Valider la traduction',
      maxLength: 4000,
    },
    patient: {
      title: 'Nom du patient en arabe',
      explanation:
        'Transcription automatique à vérifier : l’orthographe n’est pas garantie. Corrigez si nécessaire, puis cliquez sur « Appliquer à cette ordonnance ». La fiche patient et la consultation gardent le nom d’origine.',
      source: 'Nom d’origine',
      target: 'Proposition arabe (modifiable)',
      validate: 'Appliquer à cette ordonnance',
      message: 'Vérifiez l’orthographe, puis cliquez sur « Appliquer à cette ordonnance ».',
      maxLength: 500,
    },
    header: {
      title: 'En-tête en arabe',
      explanation:
        'Une écriture arabe du nom vous est proposée. Est-ce la bonne orthographe ? Corrigez-la si nécessaire, puis confirmez-la. Votre correction sera conservée. Les spécialités de la liste utilisent un libellé fixe.',
      source: 'Original français',
      target: 'Texte de l’en-tête (modifiable)',
      validate: 'Enregistrer l’en-tête',
      message: 'Vérifiez l’orthographe des noms avant de confirmer.',
      maxLength: 1000,
    },
  };

  // Per sheet, by prefix: its reviews and the stored prescription it belongs to. A sheet's
  // object is replaced (never changed in place) each time the sheet is filled.
  const sheets = { ord: emptyState(), oo: emptyState() };

  const $ = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const text = (v) => (typeof v === 'string' ? v : '');
  const blank = (v) => text(v).trim() === '';
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const errText = (err) => (typeof err === 'string' ? err : (err && err.message) || JSON.stringify(err));
  const profile = () => (typeof Frame !== 'undefined' && isObject(Frame.__profilCache) ? Frame.__profilCache : {});
  const practice = () => (typeof Frame !== 'undefined' && isObject(Frame.__cabinetCache) ? Frame.__cabinetCache : {});
  const prefs = () => (isObject(profile().ordonnance) ? profile().ordonnance : {});
  const toast = (msg, type) => {
    if (typeof Frame !== 'undefined' && typeof Frame.notify === 'function') Frame.notify(msg, type);
  };

  function emptyState() {
    return { review: null, patientNameArabic: null, savedId: null };
  }

  // Two JSON values with the same members and values, whatever the order of their keys.
  function sameJson(a, b) {
    if (a === b) return true;
    if (Array.isArray(a) || Array.isArray(b)) {
      return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
    }
    if (!isObject(a) || !isObject(b)) return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson(a[k], b[k]));
  }

  // ── Documents ──

  function medItem(m) {
    return { name: text(m.name), pos: text(m.pos), dur: text(m.dur) };
  }

  // A stored document in the shape the dialog works on, or null when it is none.
  function documentOf(d) {
    if (!isObject(d)) return null;
    if (d.kind === 'text') return { kind: 'text', text: text(d.text) };
    if (d.kind === 'meds' && Array.isArray(d.items)) return { kind: 'meds', items: d.items.filter(isObject).map(medItem) };
    return null;
  }

  function sheetDocument(prefix) {
    const body = $(prefix + '-body');
    if (body && body.classList.contains('has-meds')) {
      const part = (el, sel, rendered) => {
        const p = el.querySelector(sel);
        return p ? (rendered ? p.innerText : p.textContent).trim() : '';
      };
      const items = [...body.querySelectorAll('.ord-med')].map((el) => ({
        name: part(el, '.ord-med-name', false),
        pos: part(el, '.ord-med-pos', true),
        dur: part(el, '.ord-med-dur', false),
      }));
      return { kind: 'meds', items };
    }
    return { kind: 'text', text: body ? body.innerText.trim() : '' };
  }

  function writeDocument(prefix, doc) {
    if (doc.kind === 'meds') OrdonnanceSettings.setBodyMeds(prefix, doc.items);
    else OrdonnanceSettings.setBodyText(prefix, doc.text);
    const body = $(prefix + '-body');
    if (body) for (const el of body.querySelectorAll('.ord-med-name, .ord-med-pos, .ord-med-dur')) el.dir = 'auto';
  }

  // The units the dialog shows and compares; medication names are never among them.
  function entries(doc) {
    if (doc.kind === 'text') return [{ key: 'text', label: 'Texte de l’ordonnance', text: doc.text }];
    if (doc.kind === 'meds') {
      return doc.items.flatMap((m, i) => [
        { key: i + '.pos', label: m.name + ' : consignes', text: m.pos },
        { key: i + '.dur', label: m.name + ' : durée', text: m.dur },
      ]);
    }
    return doc.rows.map((r) => ({ key: r.key, label: r.label, text: r.text }));
  }

  function setEntry(doc, key, value) {
    if (doc.kind === 'text') {
      doc.text = value;
    } else if (doc.kind === 'meds') {
      const [i, part] = key.split('.');
      if (doc.items[Number(i)]) doc.items[Number(i)][part] = value;
    } else {
      const row = doc.rows.find((r) => r.key === key);
      if (row) row.text = value;
    }
  }

  function emptied(doc) {
    const out = copy(doc);
    for (const e of entries(out)) setEntry(out, e.key, '');
    return out;
  }

  // A review's target laid over its source: the same entries, the medication names of the source.
  function alignedTarget(target, source) {
    if (!target || target.kind !== source.kind) return emptied(source);
    if (source.kind === 'text') return { kind: 'text', text: target.text };
    if (target.items.length !== source.items.length) return emptied(source);
    return { kind: 'meds', items: source.items.map((m, i) => ({ name: m.name, pos: target.items[i].pos, dur: target.items[i].dur })) };
  }

  function sheetText(doc) {
    if (doc.kind === 'text') return doc.text;
    return doc.items.map((m) => [m.name, m.pos, m.dur].filter((s) => s !== '').join('\n')).join('\n\n');
  }

  // ── Checks shown before validation (the native checks stay the authority) ──

  function quantities(value) {
    const t = text(value)
      .replace(/[\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) - 0x0660))
      .replace(/[\u06F0-\u06F9]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
      .replace(/[,٫]/g, '.');
    return (t.match(QUANTITY) || []).map((m) => m.replace(/\s+/g, '').toLowerCase());
  }

  function occurrences(haystack, term) {
    return haystack.split(term).length - 1;
  }

  function issues(source, target, preserve) {
    const out = [];
    const targets = entries(target);
    entries(source).forEach((e, i) => {
      const t = targets[i] ? targets[i].text : '';
      if (!blank(e.text) && blank(t)) out.push(e.label + ' : traduction manquante.');
      else if (!sameJson(quantities(e.text), quantities(t))) out.push(e.label + ' : nombres ou unités différents.');
    });
    const joined = (doc) => entries(doc).map((e) => e.text).join('\n').toLowerCase();
    const from = joined(source);
    const to = joined(target);
    for (const term of preserve) {
      const t = text(term).toLowerCase();
      if (t !== '' && occurrences(from, t) !== occurrences(to, t)) out.push('Terme à conserver : ' + term);
    }
    return out;
  }

  // A catalogue name found as a whole word: no letter or digit just before or after it.
  function containsWord(haystack, word) {
    for (let at = haystack.indexOf(word); at >= 0; at = haystack.indexOf(word, at + 1)) {
      const before = haystack.slice(0, at);
      const after = haystack.slice(at + word.length);
      const last = Array.from(before).pop();
      const next = after.codePointAt(0);
      if ((last === undefined || !WORD_CHAR.test(last)) && (next === undefined || !WORD_CHAR.test(String.fromCodePoint(next)))) return true;
    }
    return false;
  }

  function detectedTerms(doc) {
    const catalogue = typeof Meds !== 'undefined' && Array.isArray(Meds.MEDICAMENTS) ? Meds.MEDICAMENTS : [];
    const haystack = entries(doc).map((e) => e.text).join('\n').toLowerCase();
    const seen = new Set();
    const out = [];
    for (const m of catalogue) {
      const name = isObject(m) ? text(m.name).trim() : '';
      const key = name.toLowerCase();
      if (name === '' || seen.has(key) || !containsWord(haystack, key)) continue;
      seen.add(key);
      out.push(name);
      if (out.length === MAX_TERMS) break;
    }
    return out;
  }

  Object.assign(shared, {
    FONT_AR, ARABIC, LATIN_LETTER, SHEET_FIELDS, HEADER_ROWS, HEADER_NAMES, HEADER_SPECIALTIES,
    HEADER_OPTIONAL, HINT_APPROXIMATE, HINT_NAME, MODES, sheets, $, isObject, text, blank, copy,
    errText, profile, practice, prefs, toast, emptyState, sameJson, medItem, documentOf,
    sheetDocument, writeDocument, entries, setEntry, emptied, alignedTarget, sheetText, issues,
    detectedTerms,
  });
})();
