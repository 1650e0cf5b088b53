// The settings page: each field is saved as soon as it changes; a problem the background met is
// shown here once and then forgotten.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const fields = Object.keys(TARVIK_SETTING_DEFAULTS);

function valueOf(input) {
  if (input.type === 'checkbox') return input.checked;
  if (input.type === 'number') return Math.max(0, Math.floor(Number(input.value) || 0));
  return input.value.trim();
}

async function showSettings() {
  const stored = { ...TARVIK_SETTING_DEFAULTS, ...(await api.storage.local.get(null)) };
  for (const name of fields) {
    const input = document.getElementById(name);
    if (input.type === 'checkbox') input.checked = stored[name];
    else input.value = stored[name];
    input.addEventListener('change', () => api.storage.local.set({ [name]: valueOf(input) }));
  }
}

async function showProblem() {
  const { lastProblem } = await api.storage.session.get('lastProblem');
  if (!lastProblem) return;
  const problem = document.getElementById('problem');
  problem.textContent = lastProblem;
  problem.hidden = false;
  await api.storage.session.remove('lastProblem');
  await api.action.setBadgeText({ text: '' });
  await api.action.setTitle({ title: 'Tarvik' });
}

showSettings();
showProblem();
