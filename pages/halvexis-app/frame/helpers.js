// Pure text and date helpers shared by every screen; the escaping comes before them, from
// pages/shared/escape.js. Calendar dates are "YYYY-MM-DD" in storage and "DD/MM/YYYY" on screen;
// everything uses the local time zone.

const Helpers = (() => {
  const ISO_DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
  const FR_DATE_RE = /^(\d{2})\/(\d{2})\/(\d{4})$/;

  // A record's field as text. Stored and imported records may hold any shape: `asText` takes
  // every value but null and undefined as its text, `asString` takes a string only.
  function asText(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function asString(v) {
    return typeof v === 'string' ? v : '';
  }

  // The first code point, so that a name starting with an emoji keeps it whole; `initialOf` is
  // that letter in upper case.
  function firstChar(s) {
    return Array.from(s)[0] || '';
  }

  function initialOf(s) {
    return firstChar(s).toUpperCase();
  }

  // The local date of a day given by its numbers, or null when they name no day of the calendar
  // (31 April, a month 13; a year below 100 too, which the Date constructor reads as 19xx).
  function calendarDate(y, m, d) {
    const date = new Date(y, m - 1, d);
    return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
  }

  // The Monday of a date's week, at local midnight.
  function weekStart(d) {
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  function _isDateObject(d) {
    return Object.prototype.toString.call(d) === '[object Date]';
  }

  function fmtDate(d) {
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function fmtDateInput(d) {
    return fmtDate(d);
  }

  // Only the shape is checked, not the ranges: 31/02/2024 becomes 2024-02-31.
  function toIso(date) {
    if (_isDateObject(date)) return isNaN(date.getTime()) ? null : fmtDate(date);
    if (typeof date !== 'string') return null;
    if (ISO_DATE_RE.test(date)) return date;
    const m = FR_DATE_RE.exec(date);
    return m ? m[3] + '-' + m[2] + '-' + m[1] : null;
  }

  function displayDate(iso) {
    if (iso === null || iso === undefined || iso === '') return '';
    const s = String(iso);
    if (FR_DATE_RE.test(s)) return s;
    if (ISO_DATE_RE.test(s)) return s.slice(8, 10) + '/' + s.slice(5, 7) + '/' + s.slice(0, 4);
    return s;
  }

  function getTodayFr() {
    return displayDate(fmtDate(new Date()));
  }

  function minToTime(m) {
    return pad2(Math.floor(m / 60)) + ':' + pad2(m % 60);
  }

  function fmtDobDisplay(iso) {
    const [y, m, d] = String(iso).split('-');
    return d + '/' + m + '/' + y;
  }

  function cap(s) {
    if (s === null || s === undefined || s === '') return '';
    const t = String(s);
    return t.charAt(0).toUpperCase() + t.slice(1);
  }

  return {
    ISO_DATE_RE, FR_DATE_RE, asText, asString, firstChar, initialOf, calendarDate, weekStart, pad2,
    fmtDate, fmtDateInput, toIso, displayDate, getTodayFr, minToTime, fmtDobDisplay, cap,
  };
})();
