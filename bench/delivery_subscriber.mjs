// The official supabase-js as a second subscriber beside the app: prints one
// JSON line per INSERT on the couple's messages with its arrival time (ms since
// the epoch), so bench_app can set both delays side by side.
// Env: MIREO_INTEROP_DIR (where npm installed the packages), MIREO_URL,
// MIREO_KEY, MIREO_TOKEN (an access token), MIREO_COUPLE.
import { createRequire } from 'node:module';

const require = createRequire(`${process.env.MIREO_INTEROP_DIR}/package.json`);
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

const supabase = createClient(process.env.MIREO_URL, process.env.MIREO_KEY, {
  auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
supabase.realtime.setAuth(process.env.MIREO_TOKEN);
supabase
  .channel('bench-js')
  .on('postgres_changes',
    { event: 'INSERT', schema: 'public', table: 'messages', filter: `couple_id=eq.${process.env.MIREO_COUPLE}` },
    (payload) => {
      const at = performance.timeOrigin + performance.now();
      process.stdout.write(`${JSON.stringify({ body: payload.new.body, at })}\n`);
    })
  .subscribe((status) => process.stdout.write(`${JSON.stringify({ status })}\n`));
