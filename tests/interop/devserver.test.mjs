// The official supabase-js client against mireo_devserver: so the server agrees
// with the real service, not merely with our own client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const KEY = 'sb_publishable_mireoLocalDevelopmentKey_000000';
const SERVER = process.env.MIREO_DEVSERVER;

let proc;
let url;
let ids;

async function dev(path, body = {}) {
  const r = await fetch(`${url}/_dev/${path}`, {
    method: 'POST',
    headers: { apikey: KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(r.status, 200, `/_dev/${path}`);
  return r.json();
}

function client() {
  return createClient(url, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket },
  });
}

// A client signed in through the refresh grant, as the desktop does after linking.
async function signedIn(user) {
  const seedSession = await dev('session', { user });
  const supabase = client();
  const { data, error } = await supabase.auth.refreshSession({ refresh_token: seedSession.refresh_token });
  assert.equal(error, null);
  assert.equal(data.session.user.id, ids[user === 'me' ? 'me' : 'partner']);
  assert.notEqual(data.session.refresh_token, seedSession.refresh_token);
  return { supabase, session: data.session };
}

function waitFor(predicate, ms = 8000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      const value = predicate();
      if (value) return resolve(value);
      if (Date.now() - started > ms) return reject(new Error('timed out'));
      setTimeout(tick, 25);
    };
    tick();
  });
}

before(async () => {
  assert.ok(SERVER && existsSync(SERVER), 'MIREO_DEVSERVER must name the built mireo_devserver');
  proc = spawn(SERVER, ['--memory', '--dev-api', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  ids = await dev('seed');
});

after(() => {
  proc?.kill();
});

test('refreshes a session and reads the user', async () => {
  const { supabase, session } = await signedIn('me');
  const { data, error } = await supabase.auth.getUser(session.access_token);
  assert.equal(error, null);
  assert.equal(data.user.id, ids.me);
  // A spent refresh token is refused with the GoTrue error code.
  const spent = (await dev('session', { user: 'me' })).refresh_token;
  assert.equal((await client().auth.refreshSession({ refresh_token: spent })).error, null);
  const reuse = await client().auth.refreshSession({ refresh_token: spent });
  assert.equal(reuse.error?.code, 'refresh_token_already_used');
  const unknown = await client().auth.refreshSession({ refresh_token: 'x'.repeat(24) });
  assert.equal(unknown.error?.code, 'refresh_token_not_found');
  const { error: outError } = await supabase.auth.signOut({ scope: 'local' });
  assert.equal(outError, null);
});

test('reads and writes through PostgREST', async () => {
  const { supabase } = await signedIn('me');
  const page = await supabase
    .from('messages')
    .select('*, message_media(*), message_reactions(*)')
    .order('created_at', { ascending: false, nullsFirst: false })
    .limit(40);
  assert.equal(page.error, null);
  assert.equal(page.data.length, 40);
  assert.ok(page.data.every((m) => m.couple_id === ids.couple_id && Array.isArray(m.message_media)));

  const sent = await supabase
    .from('messages')
    .insert({ couple_id: ids.couple_id, sender_id: ids.me, type: 'text', body: 'supabase-js 에서 안녕', client_id: crypto.randomUUID() })
    .select('id')
    .single();
  assert.equal(sent.error, null);
  assert.match(sent.data.id, /^[0-9a-f-]{36}$/);

  const read = await supabase
    .from('message_reads')
    .upsert({ couple_id: ids.couple_id, user_id: ids.me, read_at: new Date().toISOString() }, { onConflict: 'couple_id,user_id' });
  assert.equal(read.error, null);

  const none = await supabase.from('messages').select('id').eq('id', '00000000-0000-4000-8000-000000000000').maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);

  const hits = await supabase.from('messages').select('id, body').ilike('body', '%강릉%').is('deleted_at', null);
  assert.equal(hits.error, null);
  assert.ok(hits.data.length > 0);
  const media = await supabase.from('messages').select('id').in('type', ['image', 'video']);
  assert.equal(media.data.length, 3);

  const bad = await supabase.from('messages').select('nope');
  assert.equal(bad.error.code, '42703');
  const other = await signedIn('partner');
  const packs = await other.supabase.from('mi_sticker_packs').select('*').eq('active', true).order('sort', { nullsFirst: false });
  assert.equal(packs.data.length, 2);
});

test('subscribes to postgres_changes and receives a change', async () => {
  const { supabase, session } = await signedIn('me');
  const partner = await signedIn('partner');
  supabase.realtime.setAuth(session.access_token);
  const received = [];
  let status;
  const channel = supabase
    .channel(`chat:${ids.couple_id}`)
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages', filter: `couple_id=eq.${ids.couple_id}` },
      (payload) => received.push(payload))
    .on('postgres_changes', { event: '*', schema: 'public', table: 'message_reactions', filter: `couple_id=eq.${ids.couple_id}` },
      (payload) => received.push(payload))
    .subscribe((s) => { status = s; });
  await waitFor(() => status === 'SUBSCRIBED');

  const sent = await partner.supabase
    .from('messages')
    .insert({ couple_id: ids.couple_id, sender_id: ids.partner, type: 'text', body: '실시간으로 보여?' })
    .select('id')
    .single();
  assert.equal(sent.error, null);
  const change = await waitFor(() => received.find((p) => p.new?.id === sent.data.id));
  assert.equal(change.eventType, 'INSERT');
  assert.equal(change.table, 'messages');
  assert.equal(change.new.body, '실시간으로 보여?');

  // The assistant's answer arrives the same way.
  const asked = await supabase.functions.invoke('ai-assistant', { body: { message_id: sent.data.id, force: true } });
  assert.equal(asked.error, null);
  assert.equal(asked.data.ok, true);
  const answer = await waitFor(() => received.find((p) => p.new?.type === 'ai' && p.new?.reply_to === sent.data.id));
  assert.equal(answer.new.sender_id, null);

  assert.equal(await supabase.removeChannel(channel), 'ok');
  supabase.realtime.disconnect();
});

test('signs a storage URL that serves the bytes', async () => {
  const { supabase } = await signedIn('me');
  const media = await supabase.from('message_media').select('storage_path, mime_type').not('storage_path', 'is', null).eq('mime_type', 'image/png').limit(1).single();
  assert.equal(media.error, null);
  const { data, error } = await supabase.storage.from('chat-media').createSignedUrl(media.data.storage_path, 60);
  assert.equal(error, null);
  const r = await fetch(data.signedUrl);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'image/png');
  const bytes = new Uint8Array(await r.arrayBuffer());
  assert.deepEqual([...bytes.slice(1, 4)], [0x50, 0x4e, 0x47]);
  const asFile = await supabase.storage.from('chat-media').createSignedUrl(media.data.storage_path, 60, { download: '사진.png' });
  const attachment = await fetch(asFile.data.signedUrl);
  assert.match(attachment.headers.get('content-disposition'), /^attachment; /);
  const missing = await supabase.storage.from('chat-media').createSignedUrl(`${ids.couple_id}/none.png`, 60);
  assert.ok(missing.error);

  // An upload as storage-js sends a Blob (a multipart form), read back with download().
  const picture = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3])], { type: 'image/png' });
  const path = `${ids.couple_id}/uploads/from js.png`;
  const up = await supabase.storage.from('chat-media').upload(path, picture, { contentType: 'image/png' });
  assert.equal(up.error, null);
  const down = await supabase.storage.from('chat-media').download(path);
  assert.equal(down.error, null);
  assert.equal(down.data.type, 'image/png');
  assert.deepEqual([...new Uint8Array(await down.data.arrayBuffer())], [0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
  const intruder = await (await signedIn('partner')).supabase.storage.from('chat-media').upload(`${ids.other_couple_id}/x.png`, picture);
  assert.ok(intruder.error);
});

test('invokes desktop-login: start, confirm, claim', async () => {
  const desktop = client();
  const secret = [...crypto.getRandomValues(new Uint8Array(32))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const secretHash = createHash('sha256').update(secret, 'utf8').digest('hex');
  const start = await desktop.functions.invoke('desktop-login', { body: { action: 'start', secret_hash: secretHash } });
  assert.equal(start.error, null);
  const code = start.data.code;
  const pending = await desktop.functions.invoke('desktop-login', { body: { action: 'claim', secret } });
  assert.equal(pending.data.pending, true);

  const phone = await signedIn('partner');
  const confirmed = await phone.supabase.functions.invoke('desktop-login', { body: { action: 'confirm', code } });
  assert.equal(confirmed.error, null);

  const claimed = await desktop.functions.invoke('desktop-login', { body: { action: 'claim', secret } });
  assert.equal(typeof claimed.data.refresh_token, 'string');
  const { data, error } = await desktop.auth.refreshSession({ refresh_token: claimed.data.refresh_token });
  assert.equal(error, null);
  assert.equal(data.session.user.id, ids.partner);
});
