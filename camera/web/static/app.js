// The camera's page: log in, watch the streams, place and change overlays.
// Every text from the camera goes into the page as text (textContent),
// never as HTML.
import { play } from './live.js';

const api = '/api/v1';
const state = { csrf: null, level: null, streams: [], caps: null, overlays: [], feed: null };
const $ = (id) => document.getElementById(id);

function element(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('aria-') || key.startsWith('data-') || key === 'for' || key === 'role') node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// What the camera refused, in words: its error word, message and what to do.
export function reason(body, status) {
  if (!body || typeof body !== 'object') return `refused (${status})`;
  return `${body.message || 'refused'} [${body.error || status}]${body.hint ? ` – ${body.hint}` : ''}`;
}

async function call(method, path, body, type = 'application/json') {
  const headers = { 'X-Zanthe-Page': '1' };
  if (method !== 'GET') headers['X-CSRF-Token'] = state.csrf || '';
  if (body !== undefined) headers['Content-Type'] = type;
  const response = await fetch(api + path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : type === 'application/json' ? JSON.stringify(body) : body,
  });
  let answer = null;
  if (response.status !== 204) {
    try { answer = await response.json(); } catch { answer = null; }
  }
  if (response.status === 401 && path !== '/session') showLogin('Your session has ended: log in again.');
  if (!response.ok) throw new Error(reason(answer, response.status));
  return answer;
}

function showLogin(message = '') {
  if (state.feed) state.feed.close();
  state.feed = null;
  $('camera').hidden = true;
  $('logout').hidden = true;
  $('login-section').hidden = false;
  $('who').textContent = '';
  $('login-error').textContent = message;
  $('login-user').focus();
}

async function start(session) {
  state.csrf = session.csrf_token;
  state.level = session.level;
  $('who').textContent = `${session.user} (${session.level})`;
  $('login-section').hidden = true;
  $('camera').hidden = false;
  $('logout').hidden = false;
  [{ streams: state.streams }, state.caps] = await Promise.all([call('GET', '/streams'), call('GET', '/capabilities')]);
  fillForm();
  buildViews();
  state.feed = new EventSource(`${api}/events`);
  state.feed.addEventListener('overlays', (event) => {
    state.overlays = JSON.parse(event.data).overlays;
    render();
  });
  state.feed.onerror = () => { $('list-state').textContent = 'The change feed is reconnecting…'; };
  state.feed.onopen = () => { $('list-state').textContent = ''; };
}

function fillForm() {
  const target = $('place-target');
  target.replaceChildren(element('option', { value: 'all', text: 'Every stream' }),
    element('option', { value: 'source', text: 'The source (all streams)' }),
    ...state.streams.map((s) => element('option', { value: String(s.stream), text: `Stream ${s.stream} only (${s.width}x${s.height})` })));
  for (const select of document.querySelectorAll('select.colors')) {
    select.replaceChildren(...state.caps.colors.map((name, index) => element('option', { value: String(index), text: name })));
  }
  $('place-color').value = '1';
  $('place-background').value = '4';
  const font = $('place-font');
  font.min = state.caps.min_font_size;
  font.max = state.caps.max_font_size;
  $('modifiers').replaceChildren(...state.caps.modifiers.map((m) => element('li', {}, [element('code', { text: m.sequence }), ` ${m.meaning}`])));
}

function buildViews() {
  const views = $('views');
  views.replaceChildren();
  for (const stream of state.streams) {
    const img = element('img', { alt: `Stream ${stream.stream}, live` });
    const view = element('div', { class: `view s${stream.stream}`, 'data-stream': String(stream.stream) }, [img]);
    const caption = element('figcaption', { id: `caption-${stream.stream}`, text: `Stream ${stream.stream} (${stream.width}x${stream.height}): waiting for the first frame` });
    views.append(element('figure', { 'aria-label': `Stream ${stream.stream}` }, [view, caption]));
    let shown = null;
    let count = 0;
    const controller = new AbortController();
    play(stream.live, (blob, number, time) => {
      const url = URL.createObjectURL(blob);
      img.src = url;
      if (shown) URL.revokeObjectURL(shown);
      shown = url;
      count += 1;
      if (count === 1) view.dataset.firstFrameMs = String(Math.round(performance.now()));
      view.dataset.frames = String(count);
      caption.textContent = `Stream ${stream.stream} (${stream.width}x${stream.height}): frame ${number}, ${time} s`;
    }, controller.signal).catch((error) => { caption.textContent = `Stream ${stream.stream}: ${error.message}`; });
  }
  render();
}

function describe(o) {
  return o.text !== undefined ? `${o.type} ${o.handle}: ${o.text}` : `${o.type} ${o.handle}`;
}

function shownIn(o, stream) {
  return o.stream === -1 || o.stream === stream;
}

// The overlay's frame over one view: texts and pictures are measured for
// 1080 lines, so their size is a fraction of a 1920x1080 picture.
function placeBox(box, o) {
  const x = o.normalized ? o.x : o.x / 1920;
  const y = o.normalized ? o.y : o.y / 1080;
  const w = Math.min(o.width / 1920, 1);
  const h = Math.min(o.height / 1080, 1);
  box.style.left = `${(x - o.anchor_x * w) * 100}%`;
  box.style.top = `${(y - o.anchor_y * h) * 100}%`;
  box.style.width = `${w * 100}%`;
  box.style.height = `${h * 100}%`;
}

async function move(o, x, y) {
  x = Math.min(Math.max(x, 0), 1);
  y = Math.min(Math.max(y, 0), 1);
  $('drag-error').textContent = '';
  try {
    await call('PATCH', `/overlays/${o.handle}`, { x: Number(x.toFixed(4)), y: Number(y.toFixed(4)) });
  } catch (error) {
    $('drag-error').textContent = `Overlay ${o.handle} was not moved: ${error.message}`;
  }
}

function makeBox(o, view) {
  const movable = o.changeable && o.normalized && state.level !== 'User';
  const box = element('button', {
    type: 'button', class: movable ? 'box' : 'box fixed', 'data-handle': String(o.handle),
    'aria-label': movable ? `Move ${describe(o)}` : `${describe(o)} (placed by another client)`,
  });
  if (!movable) { box.tabIndex = -1; box.disabled = true; }
  placeBox(box, o);
  if (!movable) return box;
  box.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    box.setPointerCapture(down.pointerId);
    const rect = view.getBoundingClientRect();
    const startX = down.clientX, startY = down.clientY;
    const left = box.offsetLeft, top = box.offsetTop;
    const onMove = (e) => {
      box.style.left = `${((left + e.clientX - startX) / rect.width) * 100}%`;
      box.style.top = `${((top + e.clientY - startY) / rect.height) * 100}%`;
    };
    const onUp = (e) => {
      box.removeEventListener('pointermove', onMove);
      box.removeEventListener('pointerup', onUp);
      const w = Math.min(o.width / 1920, 1), h = Math.min(o.height / 1080, 1);
      const x = (left + e.clientX - startX) / rect.width + o.anchor_x * w;
      const y = (top + e.clientY - startY) / rect.height + o.anchor_y * h;
      window.zantheDropAt = performance.now();
      move(o, x, y);
    };
    box.addEventListener('pointermove', onMove);
    box.addEventListener('pointerup', onUp);
  });
  box.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 0.05 : 0.01;
    const delta = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key];
    if (!delta) return;
    e.preventDefault();
    move(o, o.x + delta[0], o.y + delta[1]);
  });
  return box;
}

function render() {
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.handle : undefined;
  for (const view of document.querySelectorAll('.view')) {
    const stream = Number(view.dataset.stream);
    for (const old of view.querySelectorAll('.box')) old.remove();
    for (const o of state.overlays) {
      if (shownIn(o, stream)) view.append(makeBox(o, view));
    }
  }
  if (focused) {
    const again = document.querySelector(`.box[data-handle="${CSS.escape(focused)}"]`);
    if (again) again.focus();
  }
  renderList();
}

function renderList() {
  const body = document.querySelector('#overlays tbody');
  const rows = state.overlays.map((o) => {
    const where = `channel ${o.channel}, ${o.on_source ? 'source' : o.stream === -1 ? 'every stream' : `stream ${o.stream}`}`;
    const position = o.normalized ? `${o.x.toFixed(3)}, ${o.y.toFixed(3)}` : `${o.x}, ${o.y} px`;
    const cells = [
      element('td', { text: String(o.handle) }), element('td', { text: o.type }), element('td', { text: where }),
      element('td', { text: position }), element('td', { text: String(o.priority) }),
      element('td', { text: o.visible ? 'yes' : 'no' }), element('td', { text: o.text ?? '' }),
      element('td', {}, [o.changeable && state.level !== 'User' ? controls(o) : element('span', { text: o.changeable ? '' : 'placed by another client' })]),
    ];
    return element('tr', { 'data-handle': String(o.handle) }, cells);
  });
  body.replaceChildren(...rows);
  if (rows.length === 0) body.append(element('tr', {}, [element('td', { colSpan: 8, text: 'No overlay.' })]));
}

function controls(o) {
  const id = (name) => `o${o.handle}-${name}`;
  const error = element('p', { class: 'error', role: 'alert', id: id('error') });
  const form = element('form', { 'aria-label': `Change ${describe(o)}` });
  const fields = [];
  if (o.text !== undefined) {
    const colors = (name, value) => element('select', { id: id(name), name }, state.caps.colors.map((c, i) => element('option', { value: String(i), text: c, selected: i === value })));
    fields.push(element('label', { for: id('text'), text: 'Words' }), element('input', { id: id('text'), name: 'text', value: o.text, maxLength: 511 }),
      element('label', { for: id('font'), text: 'Font size' }), element('input', { id: id('font'), name: 'font_size', type: 'number', value: o.font_size }),
      element('label', { for: id('color'), text: 'Colour' }), colors('color', o.color),
      element('label', { for: id('background'), text: 'Background' }), colors('background', o.background));
  }
  fields.push(element('label', { for: id('priority'), text: 'Priority' }), element('input', { id: id('priority'), name: 'priority', type: 'number', value: o.priority }),
    element('button', { type: 'submit', text: 'Apply' }));
  form.append(...fields);
  const attempt = async (what, action) => {
    error.textContent = '';
    try { await action(); } catch (e) { error.textContent = `${what}: ${e.message}`; }
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const data = new FormData(form);
    const change = { priority: Number(data.get('priority')) };
    if (o.text !== undefined) {
      change.text = data.get('text');
      change.font_size = Number(data.get('font_size'));
      change.color = Number(data.get('color'));
      change.background = Number(data.get('background'));
    }
    attempt('Not changed', () => call('PATCH', `/overlays/${o.handle}`, change));
  });
  const toggle = element('button', { type: 'button', text: o.visible ? 'Hide' : 'Show', 'aria-label': `${o.visible ? 'Hide' : 'Show'} ${describe(o)}` });
  toggle.addEventListener('click', () => attempt(o.visible ? 'Not hidden' : 'Not shown', () => call('PATCH', `/overlays/${o.handle}`, { visible: !o.visible })));
  const remove = element('button', { type: 'button', text: 'Remove', 'aria-label': `Remove ${describe(o)}` });
  remove.addEventListener('click', () => attempt('Not removed', () => call('DELETE', `/overlays/${o.handle}`)));
  return element('div', {}, [form, toggle, ' ', remove, error]);
}

let previewTimer = 0;
function schedulePreview() {
  clearTimeout(previewTimer);
  previewTimer = setTimeout(async () => {
    const text = $('place-text').value;
    if (!text) { $('preview').textContent = ''; return; }
    try {
      const answer = await call('GET', `/preview?text=${encodeURIComponent(text)}`);
      $('preview').textContent = `Drawn as: ${answer.expanded}`;
    } catch (error) {
      $('preview').textContent = error.message;
    }
  }, 200);
}

function kindChanged() {
  const kind = document.querySelector('input[name=kind]:checked').value;
  $('picture-row').hidden = kind !== 'picture';
  $('text-row').hidden = kind === 'picture';
  if (kind === 'clock' && !$('place-text').value) $('place-text').value = '%Y-%m-%d %H:%M:%S';
  schedulePreview();
}

async function place(e) {
  e.preventDefault();
  $('place-error').textContent = '';
  const data = new FormData($('place'));
  const kind = data.get('kind');
  const target = data.get('target');
  const request = { kind, priority: Number(data.get('priority')), x: 0.05, y: 0.05 };
  if (target === 'source') request.on_source = true;
  else if (target !== 'all') request.stream = Number(target);
  try {
    if (kind === 'picture') {
      const file = $('place-picture').files[0];
      if (!file) throw new Error('choose a PNG picture first');
      if (file.size > state.caps.max_picture_bytes) throw new Error(`the picture has more than ${state.caps.max_picture_bytes} bytes [too_large] – make it smaller`);
      request.picture = (await call('POST', '/pictures', file, 'image/png')).picture;
    } else {
      request.text = data.get('text');
      request.font_size = Number(data.get('font_size'));
      request.color = Number(data.get('color'));
      request.background = Number(data.get('background'));
    }
    const made = await call('POST', '/overlays', request);
    $('place-error').textContent = '';
    $('list-state').textContent = `Placed ${describe(made)}.`;
  } catch (error) {
    $('place-error').textContent = `Not placed: ${error.message}`;
  }
}

async function login(e) {
  e.preventDefault();
  $('login-error').textContent = '';
  try {
    const session = await call('POST', '/session', { user: $('login-user').value, password: $('login-password').value });
    $('login-password').value = '';
    await start(session);
  } catch (error) {
    $('login-error').textContent = `Not logged in: ${error.message}`;
  }
}

async function logout() {
  try { await call('DELETE', '/session'); } catch { /* gone already */ }
  location.reload();
}

$('login').addEventListener('submit', login);
$('logout').addEventListener('click', logout);
$('place').addEventListener('submit', place);
$('place-text').addEventListener('input', schedulePreview);
for (const radio of document.querySelectorAll('input[name=kind]')) radio.addEventListener('change', kindChanged);

call('GET', '/session').then(start).catch(() => showLogin());
