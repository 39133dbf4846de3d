// Element builder. Texts always go in as text nodes: device names, journal
// messages and paths come from the machine and are never parsed as HTML.
export function el(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
        if (value === undefined || value === null || value === false) continue;
        if (key === 'className') node.className = value;
        else if (key === 'text') node.textContent = value;
        else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
        else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children) {
        if (child === null || child === undefined || child === false) continue;
        node.append(child instanceof Node ? child : String(child));
    }
    return node;
}

// Sets a property (a text, a class, a flag, the title, a style or canvas
// size) only when it changed, so a sync touches the DOM no more than needed:
// a value set to what it holds is still a change of the document.
export function setProperty(target, name, value) {
    if (target[name] !== value) target[name] = value;
}

export function setText(node, text) {
    setProperty(node, 'textContent', text);
}
