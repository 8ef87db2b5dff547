// The package's demo: load a module (dropped, picked, or the show's own), see
// what it holds, play it on the worklet player, move between orders, save it.
import {Player, renderWav} from 'kestrune-xm';

const $ = (id) => document.getElementById(id);
let context = null;
let player = null;
let bytes = null;
let name = 'module';
let orderStarts = [];

const clock = (seconds) => {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`;
};

// The context needs a click or a key before it may sound, so it is made on the first one.
async function ensurePlayer() {
    if (!player) {
        context = new AudioContext({sampleRate: 44100, latencyHint: 'playback'});
        player = await Player.create(context);
        player.addEventListener('position', showPosition);
        player.addEventListener('end', () => { $('play').textContent = 'Play'; });
        window.demo = {player};
    }
    await context.resume();
    return player;
}

function showPosition(event) {
    const length = player.song.duration;
    $('time').textContent = `${clock(event.seconds)} / ${length === null ? '?' : clock(length)}`;
    $('where').textContent = `order ${event.order}, pattern ${event.pattern}, row ${event.row}`;
    if (!seeking)
        $('seek').value = event.seconds;
}

// The seek bar is in seconds; the player goes to the start of the order heard
// at that time (where the song first reaches it).
function orderAt(seconds) {
    const starts = player.song.orderFrames;
    let found = 0;
    for (let order = 0; order < starts.length; ++order)
        if (starts[order] !== null && starts[order] / player.song.sampleRate <= seconds &&
            starts[order] >= (starts[found] || 0))
            found = order;
    return found;
}

async function open(data, fileName) {
    $('error').textContent = '';
    try {
        const facts = await (await ensurePlayer()).load(data);
        bytes = data;
        name = fileName.replace(/\.xm$/i, '');
        $('title').textContent = facts.title || '(no title)';
        $('tracker').textContent = facts.tracker;
        $('channels').textContent = facts.channels;
        $('orders').textContent = `${facts.orders.length} (patterns ${facts.orders.join(' ')})`;
        $('length').textContent = facts.duration === null ? 'unknown' : clock(facts.duration);
        $('instruments').replaceChildren(...facts.instruments.map((instrument) => {
            const item = document.createElement('li');
            item.textContent = instrument.name || '\u00a0';
            return item;
        }));
        const starts = facts.orderFrames.filter((frame) => frame !== null);
        $('seek').max = facts.duration === null ? Math.max(...starts) / facts.sampleRate
                                                 : facts.duration;
        $('seek').value = 0;
        for (const id of ['play', 'stop', 'seek', 'wav'])
            $(id).disabled = false;
        $('play').textContent = 'Play';
        await player.play({loops: $('loop').checked ? 0 : 1});
        $('play').textContent = 'Pause';
    } catch (error) {
        $('error').textContent = `${fileName}: ${error.message}`;
    }
}

async function openFile(file) {
    if (file)
        await open(new Uint8Array(await file.arrayBuffer()), file.name);
}

$('file').addEventListener('change', () => openFile($('file').files[0]));
$('builtin').addEventListener('click', async () => {
    const response = await fetch('kestrune.xm');
    await open(new Uint8Array(await response.arrayBuffer()), 'kestrune.xm');
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    openFile(event.dataTransfer.files[0]);
});

$('play').addEventListener('click', async () => {
    await ensurePlayer();
    if (player.state === 'playing') {
        player.pause();
        $('play').textContent = 'Play';
    } else if (player.state === 'paused') {
        player.resume();
        $('play').textContent = 'Pause';
    } else {
        await player.play({loops: $('loop').checked ? 0 : 1});
        $('play').textContent = 'Pause';
    }
});
$('stop').addEventListener('click', () => {
    player.stop();
    $('play').textContent = 'Play';
});

let seeking = false;
$('seek').addEventListener('input', () => { seeking = true; });
$('seek').addEventListener('change', () => {
    seeking = false;
    const order = orderAt(Number($('seek').value));
    if (player.state === 'stopped')
        player.play({loops: $('loop').checked ? 0 : 1}).then(() => player.seekOrder(order));
    else
        player.seekOrder(order);
    $('play').textContent = player.state === 'paused' ? 'Play' : 'Pause';
});

$('wav').addEventListener('click', async () => {
    $('wav').disabled = true;
    try {
        const wav = await renderWav(bytes, {loops: 1});
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([wav], {type: 'audio/wav'}));
        link.download = `${name}.wav`;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    } finally {
        $('wav').disabled = false;
    }
});
