// Opens the tutorial video of a lesson in the side panel.
const tutorials = {
  lesson1: "https://learn.example.com/tutorials/pattern-preparation/4101",
  lesson2: "https://learn.example.com/tutorials/silicone-molds/4102",
};
function openTutorial(lesson) {
  window.open(tutorials[lesson], "tutorial");
}
