'use strict';
// The daemon's own configuration: daily report, delivery channels and the résumé model.

const DELIVER_TARGETS = ['off', 'notification', 'discord', 'slack', 'telegram'];
const TIME_RE = /^([01]\d|2[0-3]):[0-5]\d$/;
const KNOWN_KEYS = ['schedule', 'discord_webhook', 'slack_webhook', 'telegram', 'ai'];

function baseProviders() {
  return [
    { id: 'off', label: 'Off (facts only)', hint: 'Reports stay facts only; nothing is sent to any model.', needs: [], models: [], defaultModel: '' },
    {
      id: 'auto',
      label: 'Automatic',
      hint: 'Tries the AI command-line tools installed on this computer, in the order listed.',
      needs: [],
      models: [],
      defaultModel: '',
      automatic: { installed_ids: [], preferred_id: null, preferred_label: null, recommended_install_id: 'claude-cli' },
    },
    {
      id: 'claude-cli',
      label: 'Claude Code CLI',
      hint: 'Uses your signed-in claude command; no API key needed.',
      needs: [],
      models: ['sonnet-4.5', 'haiku-4.5', 'opus-4.1'],
      defaultModel: 'sonnet-4.5',
      cli: { installed: true, command: 'claude', docs_url: 'https://docs.example.com/claude-cli/install', after_install: 'Run "claude" once in Terminal to sign in.' },
    },
    {
      id: 'codex-cli',
      label: 'Codex CLI',
      hint: 'Uses your signed-in codex command; no API key needed.',
      needs: [],
      models: ['gpt-5-codex', 'gpt-5-mini'],
      defaultModel: 'gpt-5-codex',
      cli: { installed: false, command: 'codex', docs_url: 'https://docs.example.com/codex-cli/install', after_install: 'Run "codex login" once in Terminal.' },
    },
    {
      id: 'gemini-cli',
      label: 'Gemini CLI',
      hint: 'Uses your signed-in gemini command.',
      needs: [],
      models: [],
      defaultModel: '',
      modelPlaceholder: 'gemini-2.5-flash',
      cli: { installed: false, command: 'gemini', docs_url: 'https://docs.example.com/gemini-cli/install', after_install: '' },
    },
    {
      id: 'anthropic',
      label: 'Anthropic API',
      hint: 'Pay-as-you-go API; the key stays in the daemon\'s config.',
      needs: ['api_key'],
      models: ['claude-sonnet-4-5', 'claude-haiku-4-5'],
      defaultModel: 'claude-haiku-4-5',
    },
    {
      id: 'openai',
      label: 'OpenAI API',
      hint: 'Pay-as-you-go API; the key stays in the daemon\'s config.',
      needs: ['api_key'],
      models: ['gpt-5-mini', 'gpt-5'],
      defaultModel: 'gpt-5-mini',
    },
    {
      id: 'openai-compatible',
      label: 'OpenAI-compatible server',
      hint: 'A local model server or any endpoint that speaks the OpenAI chat API.',
      needs: ['base_url'],
      optional: ['api_key'],
      models: [],
      defaultModel: '',
      baseUrlPlaceholder: 'http://127.0.0.1:11434/v1',
    },
  ];
}

class Settings {
  constructor() {
    this.schedule = { time: '18:00', deliver: 'discord' };
    this.webhooks = { discord: 'https://discord.com/api/webhooks/1187/sample', slack: '', telegram: null };
    this.ai = { provider: 'auto', model: '', base_url: '' };
    this.apiKeys = {}; // per provider, so switching away and back keeps a stored key
    this.providers = baseProviders();
    this.installError = null; // text: every install of a missing tool fails with it (answered 200, ok false)
    this.installHold = null; // a promise: installs finish only once it settles
    this.refreshAutomatic();
  }

  // Exactly these command-line tools are installed; the others are missing.
  setInstalled(ids) {
    for (const p of this.providers) if (p.cli) p.cli.installed = ids.includes(p.id);
    this.refreshAutomatic();
  }

  provider(id) {
    return this.providers.find((p) => p.id === id) || null;
  }

  refreshAutomatic() {
    const auto = this.provider('auto');
    const installed = this.providers.filter((p) => p.cli && p.cli.installed);
    auto.automatic.installed_ids = installed.map((p) => p.id);
    auto.automatic.preferred_id = installed.length ? installed[0].id : null;
    auto.automatic.preferred_label = installed.length ? installed[0].label : null;
  }

  channels() {
    const names = [];
    if (this.webhooks.discord) names.push('discord');
    if (this.webhooks.slack) names.push('slack');
    if (this.webhooks.telegram) names.push('telegram');
    return names;
  }

  savedAi() {
    return { provider: this.ai.provider, model: this.ai.model, base_url: this.ai.base_url, has_api_key: Boolean(this.apiKeys[this.ai.provider]) };
  }

  view() {
    return {
      schedule: { ...this.schedule },
      channels: this.channels(),
      ai_providers: JSON.parse(JSON.stringify(this.providers)),
      ai: this.savedAi(),
    };
  }

  // What writes a résumé now: { state: 'off' | 'unavailable' | 'on', model }.
  resumeWriter() {
    const p = this.provider(this.ai.provider);
    if (!p || p.id === 'off') return { state: 'off' };
    if (p.id === 'auto') {
      const first = this.provider(p.automatic.preferred_id);
      return first ? { state: 'on', model: first.defaultModel || first.label } : { state: 'unavailable' };
    }
    if (p.cli && !p.cli.installed) return { state: 'unavailable' };
    if (p.needs.includes('api_key') && !this.apiKeys[p.id]) return { state: 'unavailable' };
    return { state: 'on', model: this.ai.model || p.defaultModel || p.label };
  }

  // Checks a whole POST /config body before changing anything: { error } or { apply }.
  check(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) return { error: 'the body must be a JSON object' };
    const keys = Object.keys(body);
    if (keys.length === 0) return { error: 'nothing to change: send a schedule, webhooks or an ai choice' };
    const unknown = keys.find((k) => !KNOWN_KEYS.includes(k));
    if (unknown) return { error: `unknown setting: ${unknown}` };
    const steps = [];
    if ('schedule' in body) {
      const s = body.schedule;
      if (!s || typeof s !== 'object' || !TIME_RE.test(s.time) || !DELIVER_TARGETS.includes(s.deliver)) {
        return { error: `invalid schedule: time must be HH:MM and deliver one of ${DELIVER_TARGETS.join(', ')}` };
      }
      steps.push(() => { this.schedule = { time: s.time, deliver: s.deliver }; });
    }
    for (const [key, name] of [['discord_webhook', 'discord'], ['slack_webhook', 'slack']]) {
      if (!(key in body)) continue;
      const url = body[key];
      if (typeof url !== 'string' || !isHttpsUrl(url.trim())) return { error: `the ${name} webhook must be an https:// URL` };
      steps.push(() => { this.webhooks[name] = url.trim(); });
    }
    if ('telegram' in body) {
      const t = body.telegram;
      if (!t || typeof t !== 'object' || !nonBlank(t.bot_token) || !nonBlank(t.chat_id)) {
        return { error: 'telegram needs both bot_token and chat_id' };
      }
      steps.push(() => { this.webhooks.telegram = { bot_token: t.bot_token.trim(), chat_id: t.chat_id.trim() }; });
    }
    if ('ai' in body) {
      const checked = this.checkAi(body.ai);
      if (checked.error) return checked;
      steps.push(checked.apply);
    }
    return { apply: () => steps.forEach((step) => step()) };
  }

  // Shared by the save and the connection test: a proposal must name a known provider and fit it.
  checkAi(ai) {
    if (!ai || typeof ai !== 'object') return { error: 'ai must be an object with a provider' };
    const p = this.provider(ai.provider);
    if (!p) return { error: `unknown provider: ${String(ai.provider)}` };
    for (const key of ['model', 'base_url', 'api_key']) {
      if (key in ai && typeof ai[key] !== 'string') return { error: `${key} must be text` };
    }
    const model = (ai.model || '').trim();
    if (p.models.length > 0 && model && !p.models.includes(model)) return { error: `${p.label} has no model named ${model}` };
    const baseUrl = (ai.base_url || '').trim();
    if (p.needs.includes('base_url') && !isHttpUrl(baseUrl)) return { error: 'base_url must be an http:// or https:// address' };
    const apiKey = (ai.api_key || '').trim();
    return {
      provider: p,
      proposal: { model, baseUrl, apiKey },
      apply: () => {
        this.ai = { provider: p.id, model: p.id === 'off' ? '' : model, base_url: p.needs.includes('base_url') ? baseUrl : '' };
        if (apiKey) this.apiKeys[p.id] = apiKey;
      },
    };
  }
}

function nonBlank(v) {
  return typeof v === 'string' && v.trim() !== '';
}

function isHttpsUrl(text) {
  try {
    return new URL(text).protocol === 'https:';
  } catch {
    return false;
  }
}

function isHttpUrl(text) {
  try {
    const { protocol } = new URL(text);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

module.exports = { Settings };
