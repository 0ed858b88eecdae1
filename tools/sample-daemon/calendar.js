'use strict';
// Local calendar: the daemon names days by their local date, as the dashboard does.

const DAY_KEY_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
const RANGE_KINDS = ['day', 'week', 'month'];

function pad2(n) {
  return String(n).padStart(2, '0');
}

function keyOf(date) {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// A key becomes a date at local noon, so stepping days across a DST change keeps the calendar date.
function dateOfKey(key) {
  const m = DAY_KEY_RE.exec(String(key));
  if (!m) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return keyOf(date) === key ? date : null;
}

function addDays(date, n) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n, date.getHours(), date.getMinutes());
}

function stepKey(key, n) {
  return keyOf(addDays(dateOfKey(key), n));
}

// The period of a kind that holds the date: [from, to), both local midnights.
function periodOf(kind, date) {
  const y = date.getFullYear();
  const m = date.getMonth();
  const d = date.getDate();
  if (kind === 'day') return { from: new Date(y, m, d), to: new Date(y, m, d + 1) };
  if (kind === 'week') {
    const monday = d - ((date.getDay() + 6) % 7);
    return { from: new Date(y, m, monday), to: new Date(y, m, monday + 7) };
  }
  return { from: new Date(y, m, 1), to: new Date(y, m + 1, 1) };
}

function keysBetween(from, to) {
  const keys = [];
  for (let day = new Date(from); day < to; day = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1)) {
    keys.push(keyOf(day));
  }
  return keys;
}

function atLocalMinute(key, minuteOfDay) {
  const date = dateOfKey(key);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 0, minuteOfDay);
}

module.exports = { RANGE_KINDS, keyOf, dateOfKey, stepKey, periodOf, keysBetween, atLocalMinute };
